/*
 * Holds one chunk's finalized and tentative prediction arrays with their frame counts. Both
 * lookups share one bounds-checked reader, so an index the arguments or the array do not cover
 * yields 0 instead of a read.
 */
#include "Vokaline/Diarizer/DiarizerChunkResult.h"

#include <cstddef>
#include <utility>

namespace vokaline {

namespace {

float lookup(const std::vector<float>& predictions, int64_t frameCount, int64_t speaker, int64_t frame,
             int64_t numSpeakers) {
    if (speaker < 0 || frame < 0 || numSpeakers <= 0 || speaker >= numSpeakers || frame >= frameCount) return 0;
    // Frames the array holds; bounds the index without overflowing.
    if (frame >= static_cast<int64_t>(predictions.size()) / numSpeakers) return 0;
    // The guard above keeps frame × numSpeakers + speaker below the held frames × numSpeakers.
    // With size 10 and 3 slots, only frames 0 to 2 are read, even if the frame count claims 4.
    return predictions[static_cast<size_t>(frame * numSpeakers + speaker)];
}

}  // namespace

DiarizerChunkResult::DiarizerChunkResult(int64_t startFrame, std::vector<float> finalizedPredictions,
                                         int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                                         int64_t tentativeFrameCount)
    : finalizedPredictions(std::move(finalizedPredictions)),
      finalizedFrameCount(finalizedFrameCount),
      startFrame(startFrame),
      tentativePredictions(std::move(tentativePredictions)),
      tentativeFrameCount(tentativeFrameCount) {}

float DiarizerChunkResult::probability(int64_t speaker, int64_t frame, int64_t numSpeakers) const {
    return lookup(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

float DiarizerChunkResult::tentativeProbability(int64_t speaker, int64_t frame, int64_t numSpeakers) const {
    return lookup(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

}  // namespace vokaline
