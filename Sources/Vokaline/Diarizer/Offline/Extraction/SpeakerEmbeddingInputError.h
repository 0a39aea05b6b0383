#pragma once

#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"

#include <cstdint>

namespace vokaline {

// Audio the speaker embedding cannot take: a window shorter than one
// filterbank frame, or no weights for the speaker's frames. It is an
// OfflineDiarizationError of the kind processingFailed; besides its
// description it keeps the parts a caller needs to word it anew.
class SpeakerEmbeddingInputError : public OfflineDiarizationError {
public:
    enum class Reason { windowTooShort, frameWeightsMissing };

    // A window of `sampleCount` samples, fewer than SpeakerFilterbank::frameLength.
    static SpeakerEmbeddingInputError windowTooShort(int64_t sampleCount);
    static SpeakerEmbeddingInputError frameWeightsMissing();

    Reason reason() const noexcept { return reason_; }
    // The window's samples (windowTooShort; 0 otherwise).
    int64_t sampleCount() const noexcept { return sampleCount_; }

private:
    SpeakerEmbeddingInputError(Reason reason, int64_t sampleCount);

    Reason reason_;
    int64_t sampleCount_;
};

}  // namespace vokaline
