#pragma once

#include <cstdint>
#include <vector>

namespace vokaline {

// One analysis window as the segmentation stage hands it to the embedding stage.
struct SegmentationChunk {
    int64_t chunkIndex = 0;                          // counted from 0
    double chunkOffsetSeconds = 0;                   // window start on the recording's time line
    double frameDuration = 0;                        // seconds per output frame
    std::vector<std::vector<float>> logProbs;        // frames × powerset classes
    std::vector<std::vector<float>> speakerWeights;  // frames × local speaker slots

    friend bool operator==(const SegmentationChunk&, const SegmentationChunk&) = default;
};

}  // namespace vokaline
