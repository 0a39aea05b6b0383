#pragma once

#include <cstddef>

namespace fastcluster {

// Squared Euclidean distances from x to each of `count` rows of d values:
// out[r] = sum over k = 0, 1, ..., d-1 of (x[k] - rows[r][k])^2, every term
// added with a fused multiply-add in increasing k, so every kernel gives the
// same bits for the same pair.
using SquaredDistancesKernel = void (*)(const double* x, const double* const* rows, size_t count, size_t d,
                                        double* out);

// Plain C++ with std::fma: runs anywhere.
void squaredDistancesPlain(const double* x, const double* const* rows, size_t count, size_t d, double* out);

// Several rows at once with hardware FMA; the fastest one the processor runs.
SquaredDistancesKernel squaredDistancesKernel();

}  // namespace fastcluster
