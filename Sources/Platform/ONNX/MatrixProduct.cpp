/*
 * Computes single-precision matrix products through row-major cblas_sgemm, optionally followed by
 * a per-row epilogue: a column bias, then an activation, then an added matrix. Small products, or
 * runs with a thread budget of one, use a single call. Larger ones are split into column or row
 * blocks through parallelRange, and each block applies the epilogue to its own part of the output
 * right after its product.
 */
#include "Platform/ONNX/Detail/MatrixProduct.h"

#include "Platform/Concurrency/BlasThreads.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"
#include "Platform/ONNX/Detail/VectorArithmetic.h"
#include "Platform/ONNX/Detail/VectorMath.h"

#include <cblas.h>

namespace onnxgraph {

namespace {

// Multiply-adds below which a block is not worth a hand-off.
constexpr int64_t smallestBlockWork = int64_t(1) << 18;

void singleThreadedProduct(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha,
                           const float* a, int64_t lda, const float* b, int64_t ldb, float beta, float* c,
                           int64_t ldc) {
    // The sizes and leading dimensions are narrowed to int for the BLAS interface.
    cblas_sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans,
                static_cast<int>(m), static_cast<int>(n), static_cast<int>(k), alpha, a, static_cast<int>(lda), b,
                static_cast<int>(ldb), beta, c, static_cast<int>(ldc));
}

}  // namespace

void applyProductEpilogue(const ProductEpilogue& epilogue, int64_t rows, int64_t columns, int64_t firstColumn, float* c,
                          int64_t ldc) {
    // With no bias, activation or addend, the output is left as the product wrote it.
    if (epilogue.empty()) return;
    // Each row gets the bias, then the activation, then the addend, so the addend is added after
    // activation. firstColumn offsets the bias and the addend for a block that starts partway
    // across the row.
    for (int64_t row = 0; row < rows; ++row) {
        float* line = c + row * ldc;
        // Vector code: the plain loops stay scalar, since the compiler
        // cannot rule out that the operands overlap the row.
        if (epilogue.columnBias)
            vectorArithmetic(VectorOperation::add, line, 1, epilogue.columnBias + firstColumn, 1, line, columns);
        switch (epilogue.activation) {
            case ProductActivation::none: break;
            case ProductActivation::relu: vectorRelu(line, line, columns); break;
            case ProductActivation::sigmoid: vectorSigmoid(line, line, columns); break;
            case ProductActivation::swish: vectorSwish(line, line, columns); break;
            case ProductActivation::tanh: vectorTanh(line, line, columns); break;
        }
        // The addend's rows are addendStride apart, counted from the block's first row.
        if (epilogue.addend)
            vectorArithmetic(VectorOperation::add, line, 1, epilogue.addend + row * epilogue.addendStride + firstColumn,
                             1, line, columns);
    }
}

void matrixProduct(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha, const float* a,
                   int64_t lda, const float* b, int64_t ldb, float beta, float* c, int64_t ldc,
                   const ProductEpilogue& epilogue) {
    platform::keepBlasOnOneThread();
    // An empty output needs no product and no epilogue.
    if (m <= 0 || n <= 0) return;
    const int64_t rowWork = n * k, columnWork = m * k;
    // Fewer than 2·2^18 multiply-adds stay on one thread; for example, 64×64×64 is 262144 and runs
    // whole.
    if (threadBudget() <= 1 || m * n * k < 2 * smallestBlockWork) {
        singleThreadedProduct(transposeA, transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
        applyProductEpilogue(epilogue, m, n, 0, c, ldc);
        return;
    }
    // Column blocks aim at 2^18 multiply-adds but hold at least 32 columns; m = 64 and k = 256
    // give 16, which is raised to 32.
    const int64_t columnGrain = std::max<int64_t>(32, smallestBlockWork / std::max<int64_t>(columnWork, 1));
    // Columns are split when there are at least two blocks of them and n is no less than half of
    // m.
    if (n >= 2 * columnGrain && n >= m / 2) {
        parallelRange(n, columnGrain, [&](int64_t first, int64_t last) {
            // Column `first` of B starts at b + first when B is untransposed, or at row `first` (b
            // + first·ldb) when B is stored transposed.
            const float* blockB = transposeB ? b + first * ldb : b + first;
            singleThreadedProduct(transposeA, transposeB, m, last - first, k, alpha, a, lda, blockB, ldb, beta,
                                  c + first, ldc);
            applyProductEpilogue(epilogue, m, last - first, first, c + first, ldc);
        });
        return;
    }
    // Otherwise rows are split, with at least 8 rows per block.
    const int64_t rowGrain = std::max<int64_t>(8, smallestBlockWork / std::max<int64_t>(rowWork, 1));
    parallelRange(m, rowGrain, [&](int64_t first, int64_t last) {
        // Row `first` of A is at a + first·lda, or at column `first` (a + first) when A is stored
        // transposed.
        const float* blockA = transposeA ? a + first : a + first * lda;
        singleThreadedProduct(transposeA, transposeB, last - first, n, k, alpha, blockA, lda, b, ldb, beta,
                              c + first * ldc, ldc);
        // The epilogue is shifted with fromRow(first) because applyProductEpilogue numbers the
        // block's rows from 0 when it indexes the addend.
        applyProductEpilogue(epilogue.fromRow(first), last - first, n, 0, c + first * ldc, ldc);
    });
}

}  // namespace onnxgraph
