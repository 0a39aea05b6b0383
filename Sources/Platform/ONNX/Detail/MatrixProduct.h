#pragma once

// The one matrix product every kernel calls: C = alpha * op(A) * op(B) + beta * C
// on row-major float32 matrices, split over the run's thread budget in blocks of
// output columns (or rows, for narrow outputs), each a single-threaded product.

#include <cstdint>

namespace onnxgraph {

void matrixProduct(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha, const float* a,
                   int64_t lda, const float* b, int64_t ldb, float beta, float* c, int64_t ldc);

}  // namespace onnxgraph
