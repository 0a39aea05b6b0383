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

#if HWY_TARGET != HWY_SCALAR
// A vector's lanes added down to one 128-bit vector.
template <class D>
HWY_INLINE hn::Vec<hn::Full128<float>> foldTo128(D d, hn::Vec<D> v) {
    if constexpr (hn::MaxLanes(d) > 4) {
        const hn::Half<D> half;
        return foldTo128(half, hn::Add(hn::LowerHalf(half, v), hn::UpperHalf(half, v)));
    } else {
        return v;
    }
}

// Lane i of the result: the sum of the lanes of vector i.
template <class D, class V>
HWY_INLINE hn::Vec<hn::Full128<float>> sumsOfFour(D d, V s0, V s1, V s2, V s3) {
    const hn::Full128<float> d4;
    const auto a = foldTo128(d, s0), b = foldTo128(d, s1), c = foldTo128(d, s2), e = foldTo128(d, s3);
    const auto ab = hn::Add(hn::InterleaveLower(d4, a, b), hn::InterleaveUpper(d4, a, b));
    const auto ce = hn::Add(hn::InterleaveLower(d4, c, e), hn::InterleaveUpper(d4, c, e));
    return hn::Add(hn::ConcatLowerLower(d4, ce, ab), hn::ConcatUpperUpper(d4, ce, ab));
}
#endif

// R rows of a against C vectors of b: each vector of b is loaded once for
// all R rows, each row of a once for all C vectors.
template <int R, int C>
HWY_NOINLINE void block(int64_t length, const float* HWY_RESTRICT a, int64_t lda, const float* HWY_RESTRICT b,
                        int64_t ldb, float* HWY_RESTRICT y, int64_t ldy, bool accumulate,
                        const float* HWY_RESTRICT rowBias) {
    const hn::ScalableTag<float> d;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    using V = hn::Vec<decltype(d)>;
    // The loops over rows and vectors are unrolled, so the sums stay in
    // registers.
    V sums[R][C];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) sums[r][c] = hn::Zero(d);
    int64_t i = 0;
    for (; i + lanes <= length; i += lanes) {
        V rowsOfA[R];
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) rowsOfA[r] = hn::LoadU(d, a + r * lda + i);
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) {
            const V vector = hn::LoadU(d, b + c * ldb + i);
#pragma GCC unroll 16
            for (int r = 0; r < R; ++r) sums[r][c] = hn::MulAdd(rowsOfA[r], vector, sums[r][c]);
        }
    }
#if HWY_TARGET <= HWY_AVX2
    // The last partial vector as one more step, its lanes past the end
    // loaded as zeros: these targets' masked loads never touch those lanes'
    // memory. (Rows of three taps over an odd count of channels end in one.)
    if (i < length) {
        const auto inside = hn::FirstN(d, static_cast<size_t>(length - i));
        V rowsOfA[R];
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) rowsOfA[r] = hn::MaskedLoad(inside, d, a + r * lda + i);
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) {
            const V vector = hn::MaskedLoad(inside, d, b + c * ldb + i);
#pragma GCC unroll 16
            for (int r = 0; r < R; ++r) sums[r][c] = hn::MulAdd(rowsOfA[r], vector, sums[r][c]);
        }
        i = length;
    }
#endif
    // Each sum's lanes added up, four sums at a time where the vectors allow.
    constexpr int count = R * C;
    HWY_ALIGN float totals[count];
    int q = 0;
#if HWY_TARGET != HWY_SCALAR
#pragma GCC unroll 2
    for (; q + 4 <= count; q += 4)
        hn::Store(sumsOfFour(d, sums[q / C][q % C], sums[(q + 1) / C][(q + 1) % C], sums[(q + 2) / C][(q + 2) % C],
                             sums[(q + 3) / C][(q + 3) % C]),
                  hn::Full128<float>(), totals + q);
#endif
    for (; q < count; ++q) totals[q] = hn::GetLane(hn::SumOfLanes(d, sums[q / C][q % C]));
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) {
            float sum = totals[r * C + c];
            for (int64_t j = i; j < length; ++j) sum += a[r * lda + j] * b[c * ldb + j];
            if (rowBias) sum += rowBias[r];
            float& out = y[r * ldy + c];
            out = accumulate ? out + sum : sum;
        }
}

template <int R>
HWY_INLINE void rowsAgainstAll(int64_t columns, int64_t length, const float* a, int64_t lda, const float* b,
                               int64_t ldb, float* y, int64_t ldy, bool accumulate, const float* rowBias) {
    int64_t c = 0;
    for (; c + 4 <= columns; c += 4) block<R, 4>(length, a, lda, b + c * ldb, ldb, y + c, ldy, accumulate, rowBias);
    switch (columns - c) {
        case 3: block<R, 3>(length, a, lda, b + c * ldb, ldb, y + c, ldy, accumulate, rowBias); break;
        case 2: block<R, 2>(length, a, lda, b + c * ldb, ldb, y + c, ldy, accumulate, rowBias); break;
        case 1: block<R, 1>(length, a, lda, b + c * ldb, ldb, y + c, ldy, accumulate, rowBias); break;
        default: break;
    }
}

// Rows [firstRow, lastRow) in blocks of R, the rest one by one.
template <int R>
HWY_INLINE void rowBlocks(int64_t firstRow, int64_t lastRow, int64_t columns, int64_t length, const float* a,
                          int64_t lda, const float* b, int64_t ldb, float* y, int64_t ldy, bool accumulate,
                          const float* rowBias) {
    int64_t r = firstRow;
    const auto biasAt = [&](int64_t row) { return rowBias ? rowBias + row : nullptr; };
    for (; r + R <= lastRow; r += R)
        rowsAgainstAll<R>(columns, length, a + r * lda, lda, b, ldb, y + r * ldy, ldy, accumulate, biasAt(r));
    for (; r < lastRow; ++r)
        rowsAgainstAll<1>(columns, length, a + r * lda, lda, b, ldb, y + r * ldy, ldy, accumulate, biasAt(r));
}

void RowDotProductsLoop(int64_t firstRow, int64_t lastRow, int64_t columns, int64_t length, const float* a, int64_t lda,
                        const float* b, int64_t ldb, float* y, int64_t ldy, bool accumulate, const float* rowBias) {
    // Eight or more running sums at once keep the multiply-add units busy
    // (each sum's next step waits for its previous one); 32 vector registers
    // (AVX-512) hold twice as many as 16.
    constexpr bool manyRegisters = HWY_TARGET <= HWY_AVX3;
    if (columns == 1)
        rowBlocks<8>(firstRow, lastRow, columns, length, a, lda, b, ldb, y, ldy, accumulate, rowBias);
    else if (columns == 2)
        rowBlocks<manyRegisters ? 8 : 4>(firstRow, lastRow, columns, length, a, lda, b, ldb, y, ldy, accumulate,
                                         rowBias);
    else
        rowBlocks<manyRegisters ? 4 : 2>(firstRow, lastRow, columns, length, a, lda, b, ldb, y, ldy, accumulate,
                                         rowBias);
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
                    int64_t ldb, float* y, int64_t ldy, bool accumulate, const float* rowBias) {
    if (rows <= 0 || columns <= 0) return;
    // Blocks of at least ~256k multiply-adds are worth waking a thread for.
    const int64_t grain = std::max<int64_t>(2, (int64_t(1) << 18) / std::max<int64_t>(columns * length, 1));
    parallelRange(rows, grain, [&](int64_t first, int64_t last) {
        HWY_DYNAMIC_DISPATCH(RowDotProductsLoop)
        (first, last, columns, length, a, lda, b, ldb, y, ldy, accumulate, rowBias);
    });
}

}  // namespace onnxgraph
#endif
