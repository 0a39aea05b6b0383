#pragma once

// The one matrix product every kernel calls: C = alpha * op(A) * op(B) + beta * C
// on row-major float32 matrices, split over the run's thread budget in blocks of
// output columns (or rows, for narrow outputs), each a single-threaded product.
// An epilogue (a bias per output column, then an activation) is applied to each
// block as soon as it is computed, while it is still in cache.

#include <cstdint>

namespace onnxgraph {

enum class ProductActivation { none, relu, sigmoid, swish, tanh };

struct ProductEpilogue {
    const float* columnBias = nullptr;  // n values added to every row, or none
    ProductActivation activation = ProductActivation::none;

    bool empty() const { return columnBias == nullptr && activation == ProductActivation::none; }
};

void matrixProduct(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha, const float* a,
                   int64_t lda, const float* b, int64_t ldb, float beta, float* c, int64_t ldc,
                   const ProductEpilogue& epilogue = {});

// Applies the epilogue to the block of `rows` x `columns` at c, whose first
// column is output column `firstColumn`.
void applyProductEpilogue(const ProductEpilogue& epilogue, int64_t rows, int64_t columns, int64_t firstColumn, float* c,
                          int64_t ldc);

}  // namespace onnxgraph
