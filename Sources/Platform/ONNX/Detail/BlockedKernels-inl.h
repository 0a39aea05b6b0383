// The pieces both convolutions over blocks of channels run: the 16x16
// transpose, the tile of filter blocks times positions, the copy of input
// rows into blocked planes and the store of a band's sums. Included once
// per instruction set, after hwy/highway.h, by the units that compile for
// each one (foreach_target); defined where a vector holds one block of 16
// floats (HWY_TARGET <= HWY_AVX3 on x86).

// Per-target include guard, as Highway's own -inl headers have.
#if defined(ONNXGRAPH_BLOCKED_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ONNXGRAPH_BLOCKED_KERNELS_INL_H_
#undef ONNXGRAPH_BLOCKED_KERNELS_INL_H_
#else
#define ONNXGRAPH_BLOCKED_KERNELS_INL_H_
#endif

#include "Platform/ONNX/Detail/BlockedConvolution.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <hwy/highway.h>
#include <utility>

HWY_BEFORE_NAMESPACE();
namespace onnxgraph {
namespace HWY_NAMESPACE {
namespace blocked {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3

using D = hn::CappedTag<float, 16>;
using V = hn::Vec<D>;
constexpr int64_t kLanes = DirectFilters::blockLanes;
static_assert(kLanes == 16);

template <int kBlocks>
constexpr int kMostPositions = static_cast<int>(blockedTilePositions(kBlocks));

// One stage of Transpose: rows i and i + kBit exchange the lanes whose bit
// kBit differs from the row's (a two-register permute, lane indices past 16
// naming the second register).
template <int kBit>
HWY_INLINE void TransposeStage(V (&v)[kLanes]) {
    const hn::RebindToSigned<D> di;
    const auto lane = hn::Iota(di, 0);
    const auto high = hn::Ne(hn::And(lane, hn::Set(di, kBit)), hn::Zero(di));
    const __m512i first = hn::IfThenElse(high, hn::Add(lane, hn::Set(di, kLanes - kBit)), lane).raw;
    const __m512i second =
        hn::IfThenElse(high, hn::Add(lane, hn::Set(di, kLanes)), hn::Add(lane, hn::Set(di, kBit))).raw;
#pragma GCC unroll 16
    for (int i = 0; i < kLanes; ++i) {
        if (i & kBit) continue;
        const __m512 low = v[i].raw, up = v[i + kBit].raw;
        v[i] = V{_mm512_permutex2var_ps(low, first, up)};
        v[i + kBit] = V{_mm512_permutex2var_ps(low, second, up)};
    }
}

// v[i][l] becomes v[l][i]: each stage swaps one bit of the row with the
// same bit of the lane.
HWY_INLINE void Transpose(V (&v)[kLanes]) {
    TransposeStage<1>(v);
    TransposeStage<2>(v);
    TransposeStage<4>(v);
    TransposeStage<8>(v);
}

// kBlocks blocks of filters times kPositions positions kStride plane
// columns apart, summed over `blocks` blocks of channels (planes
// `blockStride` apart) and every tap, onto the sums at `sums`
// ([position][block][lane]) when `add`.
template <int kBlocks, int kPositions, int kStride>
HWY_NOINLINE void Tile(const float* HWY_RESTRICT x, int64_t blocks, int64_t blockStride,
                       const int64_t* HWY_RESTRICT taps, int64_t tapCount, const float* HWY_RESTRICT w,
                       float* HWY_RESTRICT sums, bool add) {
    const D d;
    V acc[kBlocks][kPositions];
#pragma GCC unroll 12
    for (int p = 0; p < kPositions; ++p)
#pragma GCC unroll 4
        for (int b = 0; b < kBlocks; ++b)
            acc[b][p] = add ? hn::Load(d, sums + (p * kBlocks + b) * kLanes) : hn::Zero(d);
    for (int64_t block = 0; block < blocks; ++block) {
        const float* xb = x + block * blockStride;
        for (int64_t t = 0; t < tapCount; ++t) {
            const float* xt = xb + taps[t];
#pragma GCC unroll 2
            for (int c = 0; c < kLanes; ++c) {
                V weights[kBlocks];
#pragma GCC unroll 4
                for (int b = 0; b < kBlocks; ++b) weights[b] = hn::Load(d, w + b * kLanes);
                w += kBlocks * kLanes;
#pragma GCC unroll 12
                for (int p = 0; p < kPositions; ++p) {
                    const V in = hn::Set(d, xt[p * kStride * kLanes + c]);
#pragma GCC unroll 4
                    for (int b = 0; b < kBlocks; ++b) acc[b][p] = hn::MulAdd(weights[b], in, acc[b][p]);
                }
            }
        }
    }
#pragma GCC unroll 12
    for (int p = 0; p < kPositions; ++p)
#pragma GCC unroll 4
        for (int b = 0; b < kBlocks; ++b) hn::Store(acc[b][p], d, sums + (p * kBlocks + b) * kLanes);
}

using TileFunction = void (*)(const float*, int64_t, int64_t, const int64_t*, int64_t, const float*, float*, bool);

template <int kBlocks, int kStride, size_t... kIndex>
constexpr auto TileTable(std::index_sequence<kIndex...>) {
    return std::array<TileFunction, sizeof...(kIndex)>{&Tile<kBlocks, int(kIndex) + 1, kStride>...};
}

// The tile of `positions` positions (at most kMostPositions) `stride`
// (1 or 2) columns apart.
inline TileFunction TileOf(int64_t filterBlocks, int64_t positions, int64_t stride) {
    static constexpr auto four = TileTable<4, 1>(std::make_index_sequence<kMostPositions<4>>());
    static constexpr auto two = TileTable<2, 1>(std::make_index_sequence<kMostPositions<2>>());
    static constexpr auto fourStrided = TileTable<4, 2>(std::make_index_sequence<kMostPositions<4>>());
    static constexpr auto twoStrided = TileTable<2, 2>(std::make_index_sequence<kMostPositions<2>>());
    if (stride == 1) return filterBlocks == 4 ? four[positions - 1] : two[positions - 1];
    return filterBlocks == 4 ? fourStrided[positions - 1] : twoStrided[positions - 1];
}

// Copies the input rows under output rows [firstRow, firstRow + rows) into
// the planes, a block of channels at a time, zeros in the padding.
inline void FillPlanes(const BlockedPlan& p, const float* xn, int64_t firstRow, int64_t rows, float* planes) {
    const D d;
    const DirectGeometry& g = *p.g;
    const int64_t width = p.planeWidth, planeRows = g.strideHeight * (rows - 1) + g.kernelHeight;
    const int64_t first = std::clamp<int64_t>(g.padLeft, 0, width);
    const int64_t last = std::clamp<int64_t>(g.inWidth + g.padLeft, first, width);
    const int64_t rowFloats = width * kLanes;
    for (int64_t block = 0; block * kLanes < g.channels; ++block) {
        float* plane = planes + block * p.planeLength;
        const float* xb = xn + block * kLanes * g.inHeight * g.inWidth;
        for (int64_t li = 0; li < planeRows; ++li) {
            float* row = plane + li * rowFloats;
            const int64_t source = g.strideHeight * firstRow + li - g.padTop;
            if (source < 0 || source >= g.inHeight) {
                std::fill(row, row + rowFloats, 0.0f);
                continue;
            }
            std::fill(row, row + first * kLanes, 0.0f);
            std::fill(row + last * kLanes, row + rowFloats, 0.0f);
            const float* in = xb + source * g.inWidth - g.padLeft;
            for (int64_t j = first; j < last; j += kLanes) {
                const int64_t count = std::min(kLanes, last - j);
                const auto valid = hn::FirstN(d, static_cast<size_t>(count));
                V v[kLanes];
#pragma GCC unroll 16
                for (int c = 0; c < kLanes; ++c) v[c] = hn::MaskedLoad(valid, d, in + c * g.inHeight * g.inWidth + j);
                Transpose(v);
                if (count == kLanes) {
#pragma GCC unroll 16
                    for (int k = 0; k < kLanes; ++k) hn::Store(v[k], d, row + (j + k) * kLanes);
                } else {
                    for (int64_t k = 0; k < count; ++k) hn::Store(v[k], d, row + (j + k) * kLanes);
                }
            }
        }
        std::fill(plane + planeRows * rowFloats, plane + p.planeLength, 0.0f);
    }
}

// Where a band's sums go: batch item n's output rows [firstRow, firstRow +
// rows) and columns [firstColumn, firstColumn + columns), from sums whose
// rows are rowPositions positions apart.
struct BandPlace {
    int64_t n, firstRow, rows, firstColumn, columns, rowPositions;
};

// Stores one filter block's sums of a band (`stride` floats from one
// position's to the next's): 16 positions at a time turned into 16 filters'
// runs, each with its shift, residual and Relu.
inline void StoreBand(const BlockedPlan& p, const float* sums, int64_t stride, int64_t firstFilter,
                      const BandPlace& place) {
    const D d;
    const DirectGeometry& g = *p.g;
    const int64_t outSize = g.outHeight * g.outWidth;
    const float* shifts = p.filters->shifts() + firstFilter;
    const int64_t first =
        (place.n * g.filters + firstFilter) * outSize + place.firstRow * g.outWidth + place.firstColumn;
    float* y = p.y + first;
    const float* residual = p.residual ? p.residual + first : nullptr;
    const V zero = hn::Zero(d);
    for (int64_t r = 0; r < place.rows; ++r) {
        const float* rowSums = sums + r * place.rowPositions * stride;
        for (int64_t j = 0; j < place.columns; j += kLanes) {
            const int64_t count = std::min(kLanes, place.columns - j);
            const auto valid = hn::FirstN(d, static_cast<size_t>(count));
            V v[kLanes];
#pragma GCC unroll 16
            for (int k = 0; k < kLanes; ++k) v[k] = k < count ? hn::Load(d, rowSums + (j + k) * stride) : zero;
            Transpose(v);
            const int64_t at = r * g.outWidth + j;
#pragma GCC unroll 16
            for (int f = 0; f < kLanes; ++f) {
                V out = hn::Add(v[f], hn::Set(d, shifts[f]));
                if (residual) out = hn::Add(out, hn::MaskedLoad(valid, d, residual + f * outSize + at));
                if (p.relu) out = hn::Max(out, zero);
                hn::BlendedStore(out, valid, d, y + f * outSize + at);
            }
        }
    }
}

#endif  // HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3

}  // namespace blocked
}  // namespace HWY_NAMESPACE
}  // namespace onnxgraph
HWY_AFTER_NAMESPACE();

#endif  // include guard
