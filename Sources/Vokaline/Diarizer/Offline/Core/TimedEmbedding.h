#pragma once

#include <cstdint>
#include <vector>

namespace vokaline {

// One speaker embedding per window and active local speaker slot.
struct TimedEmbedding {
    int64_t chunkIndex = 0;
    int64_t speakerIndex = 0;         // local slot within the window
    int64_t startFrame = 0;           // first frame whose weight is above 0.001
    int64_t endFrame = 0;             // last such frame (inclusive)
    std::vector<float> frameWeights;  // the slot's mask over the window
    double startTime = 0;             // offset + startFrame × frameDuration
    double endTime = 0;               // offset + (endFrame + 1) × frameDuration
    std::vector<float> embedding256;
    std::vector<double> rho128;  // the PLDA projection

    friend bool operator==(const TimedEmbedding&, const TimedEmbedding&) = default;
};

}  // namespace vokaline
