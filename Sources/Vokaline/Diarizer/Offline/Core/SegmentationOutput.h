#pragma once

#include <cstdint>
#include <vector>

namespace vokaline {

// Every window of one recording, as the segmentation stage returns it at its end.
struct SegmentationOutput {
    std::vector<std::vector<std::vector<float>>> logProbs;        // window × frame × class
    std::vector<std::vector<std::vector<float>>> speakerWeights;  // window × frame × slot
    int64_t numChunks = 0;
    int64_t numFrames = 0;             // frames per window
    int64_t numSpeakers = 3;           // local speaker slots per window
    std::vector<double> chunkOffsets;  // start of each window, seconds
    double frameDuration = 0;          // seconds per frame

    friend bool operator==(const SegmentationOutput&, const SegmentationOutput&) = default;
};

}  // namespace vokaline
