#pragma once

#include <cstddef>

namespace fastcluster {

// Rows are stored eight to a block, lane by lane: value k of the block's row r
// lies at block[k * kBlockRows + r], so one load reads the same dimension of
// eight rows.
inline constexpr size_t kBlockRows = 8;

// Squared Euclidean distances from x to every row of `blockCount` consecutive
// blocks of d dimensions: out[8b + r] = sum over k = 0, 1, ..., d-1 of
// (x[k] - row[k])^2, every term added with a fused multiply-add in increasing
// k, so every kernel gives the same bits for the same pair.
using BlockDistancesKernel = void (*)(const double* x, const double* blocks, size_t blockCount, size_t d, double* out);

// Plain C++ with std::fma: runs anywhere.
void blockDistancesPlain(const double* x, const double* blocks, size_t blockCount, size_t d, double* out);

// The fastest kernel the processor runs (AVX2 with FMA where present).
BlockDistancesKernel blockDistancesKernel();

}  // namespace fastcluster
