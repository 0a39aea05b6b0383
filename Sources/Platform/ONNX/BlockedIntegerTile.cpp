// The blocked tile with AVX-512 VNNI: per row two 16-lane integer sums for
// the block in progress and two float sums over the blocks done, so a row
// takes four registers and six rows leave room for the panel's codes and the
// column sums and scales. The function carries its instruction set as a
// target attribute; only processors with AVX-512 VNNI reach it.
#include "Platform/ONNX/Detail/BlockedIntegerTile.h"

#include "Platform/ONNX/Detail/VnniSums.h"

#include <algorithm>
#include <array>
#include <utility>

namespace onnxgraph {

namespace {

constexpr int64_t panelWidth = 32;
constexpr int64_t groupDepth = 4;

template <int kRows, bool kNibbles>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void blockedTile(const uint8_t* a, int64_t lda, const int8_t* b,
                                                                        const BlockedTileArgs& args, float* values) {
    __m512 valueLo[kRows], valueHi[kRows];
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) valueLo[r] = valueHi[r] = _mm512_setzero_ps();
    for (int64_t block = 0; block < args.blocks; ++block) {
        const int64_t firstGroup = block * args.groupsPerBlock;
        const int64_t groups = std::min(args.groupsPerBlock, args.groups - firstGroup);
        const int64_t depth = std::min(args.blockDepth, args.depth - block * args.blockDepth);
        __m512i lo[kRows], hi[kRows];
        vnniSums<kRows, kNibbles>(a + firstGroup * groupDepth, lda, b + firstGroup * args.groupBytes, groups, lo, hi);
        // exact = sum - rowZero * codeSum + columnZero * (depth * rowZero - rowSum),
        // then value += exact * (rowScale * scale), as the scalar path does.
        const int32_t* codeSums = args.codeSums + block * args.columnStride;
        const float* scales = args.scales + block * args.columnStride;
        const __m512i codeSumLo = _mm512_loadu_si512(codeSums), codeSumHi = _mm512_loadu_si512(codeSums + 16);
        const __m512 scaleLo = _mm512_loadu_ps(scales), scaleHi = _mm512_loadu_ps(scales + 16);
#pragma GCC unroll 8
        for (int r = 0; r < kRows; ++r) {
            const int32_t rowZero = args.rowZeros[r];
            const auto fixed =
                static_cast<int32_t>(args.columnZero * (depth * rowZero - args.rowSums[r * args.rowSumStride + block]));
            const __m512i zero = _mm512_set1_epi32(rowZero), shift = _mm512_set1_epi32(fixed);
            const __m512 rowScale = _mm512_set1_ps(args.rowScales[r]);
            const __m512i exactLo =
                _mm512_add_epi32(_mm512_sub_epi32(lo[r], _mm512_mullo_epi32(zero, codeSumLo)), shift);
            const __m512i exactHi =
                _mm512_add_epi32(_mm512_sub_epi32(hi[r], _mm512_mullo_epi32(zero, codeSumHi)), shift);
            valueLo[r] =
                _mm512_add_ps(valueLo[r], _mm512_mul_ps(_mm512_cvtepi32_ps(exactLo), _mm512_mul_ps(rowScale, scaleLo)));
            valueHi[r] =
                _mm512_add_ps(valueHi[r], _mm512_mul_ps(_mm512_cvtepi32_ps(exactHi), _mm512_mul_ps(rowScale, scaleHi)));
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) {
        _mm512_storeu_ps(values + r * panelWidth, valueLo[r]);
        _mm512_storeu_ps(values + r * panelWidth + 16, valueHi[r]);
    }
}

template <bool kNibbles, size_t... kIndex>
constexpr std::array<BlockedTileFunction, blockedTileRows> tilesByRows(std::index_sequence<kIndex...>) {
    return {&blockedTile<static_cast<int>(kIndex) + 1, kNibbles>...};
}

}  // namespace

BlockedTileFunction blockedTileAvx512Vnni(int64_t rows, bool nibbles) {
    static constexpr auto bytes = tilesByRows<false>(std::make_index_sequence<blockedTileRows>());
    static constexpr auto nibbleTiles = tilesByRows<true>(std::make_index_sequence<blockedTileRows>());
    if (rows < 1 || rows > blockedTileRows) return nullptr;
    return (nibbles ? nibbleTiles : bytes)[static_cast<size_t>(rows - 1)];
}

}  // namespace onnxgraph
