/*
 * Builds the two input errors, each as a processingFailed error whose description is worded from
 * its reason and sample count.
 */
#include "Vokaline/Diarizer/Offline/Extraction/SpeakerEmbeddingInputError.h"

#include <string>

namespace vokaline {

namespace {

std::string embeddingInputMessage(SpeakerEmbeddingInputError::Reason reason, int64_t sampleCount) {
    // Every reason other than frameWeightsMissing gets the short-window wording; e.g. 300 samples
    // give "Speaker embedding window of 300 samples is shorter than one filterbank frame".
    if (reason == SpeakerEmbeddingInputError::Reason::frameWeightsMissing)
        return "Speaker embedding needs the speaker's frame weights";
    return "Speaker embedding window of " + std::to_string(sampleCount) +
           " samples is shorter than one filterbank frame";
}

}  // namespace

SpeakerEmbeddingInputError::SpeakerEmbeddingInputError(Reason reason, int64_t sampleCount)
    : OfflineDiarizationError(processingFailed(embeddingInputMessage(reason, sampleCount))),
      reason_(reason),
      sampleCount_(sampleCount) {}

SpeakerEmbeddingInputError SpeakerEmbeddingInputError::windowTooShort(int64_t sampleCount) {
    return {Reason::windowTooShort, sampleCount};
}

SpeakerEmbeddingInputError SpeakerEmbeddingInputError::frameWeightsMissing() {
    // No window length applies here, so sampleCount is 0.
    return {Reason::frameWeightsMissing, 0};
}

}  // namespace vokaline
