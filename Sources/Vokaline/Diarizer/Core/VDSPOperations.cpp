/*
 * Single-precision vector helpers used by the diarizer core.
 */
#include "Vokaline/Diarizer/Core/VDSPOperations.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vokaline::VDSPOperations {

std::vector<float> l2Normalize(const std::vector<float>& vector) {
    if (vector.empty()) return {};
    float squares = 0;
    for (float value : vector) squares += value * value;
    // For [3, 4] the squares sum to 25, the norm is 5 and the scale 0.2, giving [0.6, 0.8].
    const float scale = 1.0f / std::max(std::sqrt(squares), 1e-12f);
    std::vector<float> result(vector.size());
    for (size_t i = 0; i < vector.size(); ++i) result[i] = vector[i] * scale;
    return result;
}

float logSumExp(const std::vector<float>& values) {
    if (values.empty()) return -std::numeric_limits<float>::infinity();
    float maximum = values[0];
    for (float value : values)
        if (value > maximum) maximum = value;
    float sum = 0;
    for (float value : values) sum += std::exp(value - maximum);
    // For [1000, 1000] the exponents are both exp(0), the sum is 2, and the result is 1000 + ln 2
    // with no overflow.
    return maximum + std::log(sum);
}

}  // namespace vokaline::VDSPOperations
