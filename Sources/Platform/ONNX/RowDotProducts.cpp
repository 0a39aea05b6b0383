// Compiled once per instruction set by Highway's foreach_target; the entry
// point at the end picks the best one the processor supports.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Platform/ONNX/RowDotProducts.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // must precede highway.h
#include <hwy/highway.h>
// clang-format on

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace onnxgraph {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// R rows of a against C vectors of b: each vector of b is loaded once for
// all R rows, each row of a once for all C vectors.
template <int R, int C>
HWY_INLINE void block(int64_t length, const float* a, int64_t lda, const float* b, int64_t ldb, float* y, int64_t ldy,
                      bool accumulate) {
    const hn::ScalableTag<float> d;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    using V = hn::Vec<decltype(d)>;
    V sums[R][C];
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) sums[r][c] = hn::Zero(d);
    int64_t i = 0;
    for (; i + lanes <= length; i += lanes) {
        V rowsOfA[R];
        for (int r = 0; r < R; ++r) rowsOfA[r] = hn::LoadU(d, a + r * lda + i);
        for (int c = 0; c < C; ++c) {
            const V vector = hn::LoadU(d, b + c * ldb + i);
            for (int r = 0; r < R; ++r) sums[r][c] = hn::MulAdd(rowsOfA[r], vector, sums[r][c]);
        }
    }
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            float sum = hn::GetLane(hn::SumOfLanes(d, sums[r][c]));
            for (int64_t j = i; j < length; ++j) sum += a[r * lda + j] * b[c * ldb + j];
            float& out = y[r * ldy + c];
            out = accumulate ? out + sum : sum;
        }
}

template <int R>
HWY_INLINE void rowsAgainstAll(int64_t columns, int64_t length, const float* a, int64_t lda, const float* b,
                               int64_t ldb, float* y, int64_t ldy, bool accumulate) {
    int64_t c = 0;
    for (; c + 4 <= columns; c += 4) block<R, 4>(length, a, lda, b + c * ldb, ldb, y + c, ldy, accumulate);
    switch (columns - c) {
        case 3: block<R, 3>(length, a, lda, b + c * ldb, ldb, y + c, ldy, accumulate); break;
        case 2: block<R, 2>(length, a, lda, b + c * ldb, ldb, y + c, ldy, accumulate); break;
        case 1: block<R, 1>(length, a, lda, b + c * ldb, ldb, y + c, ldy, accumulate); break;
        default: break;
    }
}

void RowDotProductsLoop(int64_t firstRow, int64_t lastRow, int64_t columns, int64_t length, const float* a, int64_t lda,
                        const float* b, int64_t ldb, float* y, int64_t ldy, bool accumulate) {
    int64_t r = firstRow;
    for (; r + 2 <= lastRow; r += 2)
        rowsAgainstAll<2>(columns, length, a + r * lda, lda, b, ldb, y + r * ldy, ldy, accumulate);
    if (r < lastRow) rowsAgainstAll<1>(columns, length, a + r * lda, lda, b, ldb, y + r * ldy, ldy, accumulate);
}

}  // namespace HWY_NAMESPACE
}  // namespace onnxgraph
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "Platform/ONNX/Detail/RowDotProducts.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"

#include <algorithm>

namespace onnxgraph {

HWY_EXPORT(RowDotProductsLoop);

void rowDotProducts(int64_t rows, int64_t columns, int64_t length, const float* a, int64_t lda, const float* b,
                    int64_t ldb, float* y, int64_t ldy, bool accumulate) {
    if (rows <= 0 || columns <= 0) return;
    // Blocks of at least ~256k multiply-adds are worth waking a thread for.
    const int64_t grain = std::max<int64_t>(2, (int64_t(1) << 18) / std::max<int64_t>(columns * length, 1));
    parallelRange(rows, grain, [&](int64_t first, int64_t last) {
        HWY_DYNAMIC_DISPATCH(RowDotProductsLoop)(first, last, columns, length, a, lda, b, ldb, y, ldy, accumulate);
    });
}

}  // namespace onnxgraph
#endif
