#pragma once

#include <vector>

namespace vokaline::VDSPOperations {

// The vector divided by its Euclidean norm (taken as at least 1e-12, so zeros
// stay zeros), in single precision; an empty vector stays empty.
std::vector<float> l2Normalize(const std::vector<float>& vector);

// ln Σ exp(x) computed around the largest element, so large values do not
// overflow; minus infinity for an empty list. The maximum is replaced only by
// a strictly larger value, so a NaN after the first element never becomes it.
float logSumExp(const std::vector<float>& values);

}  // namespace vokaline::VDSPOperations
