#pragma once

// A matrix times a few vectors, as dot products of contiguous rows:
//
//   y[r * ldy + c] = Σ_i a[r * lda + i] * b[c * ldb + i] + rowBias[r]   (r < rows, c < columns)
//
// added to y when `accumulate`; without `rowBias` nothing is added to the sums. For the products of a voice activity step (a
// convolution over a handful of output positions, a recurrent step of one
// sequence), where a general product spends more on packing its operands
// than on arithmetic. Rows are split over the run's thread budget.

#include <cstdint>

namespace onnxgraph {

void rowDotProducts(int64_t rows, int64_t columns, int64_t length, const float* a, int64_t lda, const float* b,
                    int64_t ldb, float* y, int64_t ldy, bool accumulate, const float* rowBias = nullptr);

}  // namespace onnxgraph
