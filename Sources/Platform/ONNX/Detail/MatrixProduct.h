#pragma once

// The one matrix product every kernel calls: C = alpha * op(A) * op(B) + beta * C
// on row-major float32 matrices, split over the run's thread budget in blocks of
// output columns (or rows, for narrow outputs), each a single-threaded product.
// An epilogue (a bias per output column, then an activation, then a tensor
// added element by element) is applied to each block as soon as it is
// computed, while it is still in cache.

#include <cstdint>

namespace onnxgraph {

enum class ProductActivation { none, relu, sigmoid, swish, tanh };

struct NodeInfo;
// The activation a merged node's "activation" attribute names ("relu",
// "sigmoid", "tanh", "swish"; none when it is absent). Fails naming the node
// for any other.
ProductActivation mergedActivation(const NodeInfo& info);

struct ProductEpilogue {
    const float* columnBias = nullptr;  // n values added to every row, or none
    ProductActivation activation = ProductActivation::none;
    // Added last: element (r, j) of the result gets addend[r * addendStride + j]
    // (r counted from the row this epilogue starts at), or none.
    const float* addend = nullptr;
    int64_t addendStride = 0;

    bool empty() const { return columnBias == nullptr && activation == ProductActivation::none && addend == nullptr; }
    // The same epilogue for the rows from `row` on.
    ProductEpilogue fromRow(int64_t row) const {
        ProductEpilogue shifted = *this;
        if (addend) shifted.addend += row * addendStride;
        return shifted;
    }
};

void matrixProduct(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha, const float* a,
                   int64_t lda, const float* b, int64_t ldb, float beta, float* c, int64_t ldc,
                   const ProductEpilogue& epilogue = {});

// Applies the epilogue to the block of `rows` x `columns` at c, whose first
// row is the epilogue's first and whose first column is output column
// `firstColumn`.
void applyProductEpilogue(const ProductEpilogue& epilogue, int64_t rows, int64_t columns, int64_t firstColumn, float* c,
                          int64_t ldc);

}  // namespace onnxgraph
