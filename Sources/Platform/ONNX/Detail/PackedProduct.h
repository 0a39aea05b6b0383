#pragma once

// Products against a constant matrix packed once, at load, into the layout the
// product kernel streams: narrow panels laid out along the shared dimension.
// The other operand is read where it lies (a small block of it at a time is
// copied into tiles for the kernel, never the whole; a product of a few rows,
// as a recurrent step has, runs several panels side by side straight from A). Work is split over the
// run's thread budget by panels; the epilogue is applied to each block as it
// is finished, while it is still in cache.

#include "Platform/ONNX/Detail/MatrixProduct.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace onnxgraph {

struct NodeInfo;
struct PreparedImage;
struct PreparedView;

class PackedMatrix {
public:
    // Which operand of the product the matrix is: right (k x n, the weights of
    // MatMul and Gemm) or left (m x k, the filters of a convolution).
    enum class Side { right, left };

    // Packs a row-major matrix given as `rows` x `columns` of the product's
    // operand. With `transposed`, the data holds its transpose (columns x rows,
    // as Gemm's transB stores it).
    static std::shared_ptr<const PackedMatrix> pack(Side side, const float* data, int64_t rows, int64_t columns,
                                                    bool transposed = false);

    // Packs a right-hand operand of k x n computed at run time, element
    // (p, j) read at data[p * rowStride + j * columnStride], into `storage`
    // (rightPackedFloats(k, n) floats), which the caller keeps while the
    // result is in use: attention's keys and values, head by head.
    static PackedMatrix packRightInto(const float* data, int64_t k, int64_t n, int64_t rowStride, int64_t columnStride,
                                      float* storage);
    static int64_t rightPackedFloats(int64_t k, int64_t n);

    // Writes the matrix back as it was given to pack (transposed or not).
    void unpack(float* out) const;

    Side side() const { return side_; }
    int64_t rows() const { return rows_; }
    int64_t columns() const { return columns_; }
    size_t bytes() const { return bytes_; }

    // The panel layout of the packing; for the kernel only.
    int64_t panelWidth() const { return panelWidth_; }
    int64_t depth() const { return side_ == Side::right ? rows_ : columns_; }
    const float* panel(int64_t index) const { return storage_.get() + index * panelWidth_ * depth(); }

    // Kept in prepared copies of a graph's weights (PreparedWeights.h).
    static constexpr uint32_t preparedKind = 2;
    PreparedImage preparedImage() const;
    static std::shared_ptr<const PackedMatrix> fromPrepared(const PreparedView& view);

private:
    struct Free {
        size_t mappedBytes;     // pages of its own (large packs), else 0: from the heap
        bool borrowed = false;  // the caller's storage: nothing to free
        void operator()(float* p) const;
    };
    Side side_ = Side::right;
    bool transposed_ = false;
    int64_t rows_ = 0, columns_ = 0, panelWidth_ = 0;
    size_t bytes_ = 0;
    std::unique_ptr<float[], Free> storage_{nullptr, Free{0}};
    std::shared_ptr<const void> keeper_;  // the mapped copy borrowed storage lies in, if any
};

// Rows of A computed on the way into a product instead of read from memory
// (a layer normalisation merged into it): make(context, first, count, out)
// writes rows [first, first + count) of A, k values each, to out (row stride
// k). A product makes each block of rows as it copies it into tiles (a split
// one on the thread that copies it, in the same loop as the product), so no
// more than a block of made rows is held at once.
struct RowSource {
    void (*make)(const void* context, int64_t first, int64_t count, float* out);
    const void* context;
};

// C[m x n] = alpha * A[m x k] * B + beta * C with B packed as the right
// operand (k x n); A is read where it lies, with row stride lda, or made by
// `source` when one is given (a and lda are then not read). The epilogue
// sees the finished value alpha * A * B + beta * C.
void packedProduct(int64_t m, const float* a, int64_t lda, const PackedMatrix& b, float* c, int64_t ldc,
                   const ProductEpilogue& epilogue = {}, float alpha = 1.0f, float beta = 0.0f,
                   const RowSource* source = nullptr);

// Rows a transposed few-row product takes at most.
constexpr int64_t fewTransposedRows = 4;

// y = bias + A * B' for m rows of A (1 to fewTransposedRows, row r at
// a + r * lda, `depth` values) and B' the `depth` steps of B (packed as the
// right operand, k x n) from step depthFirst on, written transposed: the
// value of row r and column j goes to y[j * m + r]. Each column's sums start
// from its bias (none: 0). For the few positions of a small convolution
// (filters as columns, the result filter by filter) and a recurrent step.
void packedFewRowsTransposed(int64_t m, const float* a, int64_t lda, const PackedMatrix& b, int64_t depthFirst,
                             int64_t depth, const float* bias, float* y);

// One product of several that share A: C = A * B for B packed as the right
// operand, C with row stride ldc.
struct SharedInputProduct {
    const PackedMatrix* weights;
    float* c;
    int64_t ldc;
};

// The products of one A [m x k] (row stride lda) with every matrix of
// `products` (all k deep): A is copied into tiles once and the threads share
// out the panels of all of them in one loop. With `source`, A is made by it
// as packedProduct makes it.
void packedSharedInputProducts(int64_t m, const float* a, int64_t lda, const SharedInputProduct* products, size_t count,
                               const RowSource* source = nullptr);

// C[m x n] = A * B with A packed as the left operand (m x k); B (k x n) is read
// in place with row stride ldb. `rowBias` (m values, or none) is added to each
// row of the result.
void packedLeftProduct(const PackedMatrix& a, int64_t n, const float* b, int64_t ldb, float* c, int64_t ldc,
                       const float* rowBias = nullptr);

// Columns of B made on the way into a left-hand product instead of read from
// memory (a convolution's im2col matrix, which would be the largest value of
// an image network): make(context, rowFirst, rows, columnFirst, columns, out,
// ldOut) writes that block of B to out, row-major with row stride ldOut. It
// is called from several threads at once, each block once.
struct ColumnSource {
    void (*make)(const void* context, int64_t rowFirst, int64_t rows, int64_t columnFirst, int64_t columns, float* out,
                 int64_t ldOut);
    const void* context;
};

// packedLeftProduct with B (k x n) made by `source` a block at a time, each
// block made by the thread that multiplies it, while it is in cache; the
// same values.
void packedLeftProductOfColumns(const PackedMatrix& a, int64_t n, const ColumnSource& source, float* c, int64_t ldc,
                                const float* rowBias = nullptr);

// For kernel factories: packs constant input `index` of the node as the
// `side` operand when it is a float32 tensor: a matrix for the right side; for
// the left side, the first dimension gives the rows and the others together
// the columns (a convolution's filters). A right operand with
// `transposed` is stored n x k. The node then owns the packed form, and the
// kernel must not read that input's elements at run time (the loader may
// free them; its shape stays). Returns null when the input cannot be packed;
// the kernel then reads it as it is.
std::shared_ptr<const PackedMatrix> packConstantInput(const NodeInfo& info, size_t index, PackedMatrix::Side side,
                                                      bool transposed = false);

}  // namespace onnxgraph
