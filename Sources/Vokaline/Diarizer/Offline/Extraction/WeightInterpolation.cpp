/*
 * Precomputes, for each output frame, its two neighbouring input frames and their linear weights.
 * interpolate can then resample any mask of the input length with two multiplies and an add per
 * output value.
 */
#include "Vokaline/Diarizer/Offline/Extraction/WeightInterpolation.h"

#include <algorithm>
#include <cmath>

namespace vokaline::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(int64_t inputLength, int64_t outputLength)
    : outputLength(outputLength) {
    const float n = static_cast<float>(inputLength);
    const float scale = static_cast<float>(outputLength) / n;
    const auto count = static_cast<size_t>(std::max<int64_t>(outputLength, 0));
    lowerIndices.reserve(count);
    upperIndices.reserve(count);
    lowerWeights.reserve(count);
    upperWeights.reserve(count);
    for (int64_t i = 0; i < outputLength; ++i) {
        // Output frame centres are mapped onto input frame centres. E.g. 4 input and 8 output
        // frames give scale 2, so i = 3 lands at 3.5 / 2 − 0.5 = 1.25: lower 1, upper 2, with
        // weights 0.75 and 0.25. i = 0 lands at −0.25, which is clamped to 0.
        float position = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
        // A position past the last input frame is held there, so lower and upper both become n − 1
        // and the upper weight is 0.
        if (position > n - 1) position = n - 1;
        if (position <= 0) position = 0;
        const auto lower = static_cast<int64_t>(std::floor(position));
        const int64_t upper = std::min(lower + 1, inputLength - 1);
        const float upperWeight = position - static_cast<float>(lower);
        lowerIndices.push_back(lower);
        upperIndices.push_back(upper);
        upperWeights.push_back(upperWeight);
        lowerWeights.push_back(1 - upperWeight);
        maxUpperIndex = std::max(maxUpperIndex, upper);
    }
}

std::vector<float> InterpolationCoefficients::interpolate(const std::vector<float>& input) const {
    // An input too short for the stored indices also yields an empty result rather than being read
    // past its end.
    if (input.empty() || static_cast<int64_t>(input.size()) <= maxUpperIndex) return {};
    std::vector<float> output(lowerIndices.size());
    for (size_t i = 0; i < output.size(); ++i)
        output[i] = input[static_cast<size_t>(lowerIndices[i])] * lowerWeights[i] +
                    input[static_cast<size_t>(upperIndices[i])] * upperWeights[i];
    return output;
}

}  // namespace vokaline::WeightInterpolation
