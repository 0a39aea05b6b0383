#pragma once

#include "Vokaline/ASR/Parakeet/DecodedToken.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedBatchLayout.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedRecognizerBase.h"

#include <span>

namespace vokaline {

// English transcription with the unified model's offline encoder: the audio is
// cut into 15 s windows overlapping by 2 s (UnifiedBatchLayout), each window
// is decoded from a fresh decoder state, and the windows' tokens are merged
// across their seams. Through the streaming interface it buffers everything
// appended and transcribes it at finish().
//
// A cleanup() during a transcription lets the window in flight finish with the
// models it took; the next window fails with ASRError::notInitialized. A
// finish() removes exactly the samples it transcribed, so audio appended
// meanwhile stays; a reset() or load during it makes it commit nothing.
class UnifiedAsrManager final : public UnifiedRecognizerBase {
public:
    // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
    explicit UnifiedAsrManager(const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                               UnifiedConfig config = UnifiedConfig::latency2080ms(),
                               UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);
    ~UnifiedAsrManager() override;

    // "Parakeet Unified 0.6B (offline 15s batch)"
    std::string displayName() const override;
    const UnifiedBatchLayout& layout() const { return layout_; }

    // The text of 16 kHz mono samples. Throws ASRError::notInitialized
    // without models or vocabulary, ASRError::processingFailed for encoder
    // outputs that are missing or of the wrong form; decoder and prediction
    // errors pass.
    std::string transcribe(std::span<const float> samples);
    // The buffer converted to 16 kHz mono first; a conversion error passes.
    std::string transcribe(const platform::PCMBuffer& buffer);

    // Converts and buffers the audio; a conversion error appends nothing.
    void appendAudio(const platform::PCMBuffer& buffer) override;
    // Nothing: no partial results before the stream ends.
    void processBufferedAudio() override;
    // Transcribes the buffered audio; on success removes it, keeps the text
    // as the partial transcript, hands it to the callback and returns it. A
    // failure keeps the buffer and the earlier text.
    std::string finish() override;
    void reset() override;
    std::string getPartialTranscript() const override;

    size_t bufferedSampleCount() const;

private:
    std::string transcribeLocked(std::span<const float> samples);
    std::vector<DecodedToken> transcribeWindow(std::span<const float> samples, int64_t chunkStart, int64_t chunkEnd);
    void resetLocked() override;

    const UnifiedBatchLayout layout_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
};

}  // namespace vokaline
