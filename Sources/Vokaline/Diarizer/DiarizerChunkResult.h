#pragma once

#include <cstdint>
#include <vector>

namespace vokaline {

// One chunk of diarizer output as handed to a timeline: finalized frames
// that will not change any more, then tentative look-ahead frames that the
// next chunk replaces. Both arrays are frame-major (frame × numSpeakers + slot).
struct DiarizerChunkResult {
    std::vector<float> finalizedPredictions;
    int64_t finalizedFrameCount = 0;
    int64_t startFrame = 0;  // absolute frame of the first finalized frame
    std::vector<float> tentativePredictions;
    int64_t tentativeFrameCount = 0;

    DiarizerChunkResult() = default;
    DiarizerChunkResult(int64_t startFrame, std::vector<float> finalizedPredictions, int64_t finalizedFrameCount,
                        std::vector<float> tentativePredictions, int64_t tentativeFrameCount);

    int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }

    // The value of a slot at a frame counted within the chunk; 0 for a
    // negative slot or frame, a slot at or past numSpeakers, a frame at or past
    // the frame count, or a value the array does not hold.
    float probability(int64_t speaker, int64_t frame, int64_t numSpeakers) const;
    float tentativeProbability(int64_t speaker, int64_t frame, int64_t numSpeakers) const;
};

}  // namespace vokaline
