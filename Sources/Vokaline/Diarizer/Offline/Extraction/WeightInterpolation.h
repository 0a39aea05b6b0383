#pragma once

#include <cstdint>
#include <vector>

namespace vokaline::WeightInterpolation {

// Linear resampling of a speaker mask from the segmentation frame count to
// the embedding model's weight frame count (32-bit float arithmetic).
struct InterpolationCoefficients {
    // Both lengths at least 1.
    InterpolationCoefficients(int64_t inputLength, int64_t outputLength);

    std::vector<int64_t> lowerIndices;
    std::vector<int64_t> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    int64_t maxUpperIndex = 0;
    int64_t outputLength = 0;

    // [] for an empty input; the input must hold more than maxUpperIndex values.
    std::vector<float> interpolate(const std::vector<float>& input) const;
};

}  // namespace vokaline::WeightInterpolation
