#pragma once

// The heart of the 8-bit kernel's AVX-512 VNNI tiles: exact 32-bit sums of
// kRows rows of activation codes against one panel of 32 columns, over
// `groups` groups of four steps, left in registers (lo: columns 0-15, hi:
// 16-31) for the caller to store or to scale. A panel's group is 128 bytes,
// value 4j + t of column j and step t; with kNibbles 64 bytes, the low
// nibbles holding values 0-63 and the high ones 64-127. For functions that
// carry the same instruction set as a target attribute.

#include <cstdint>
#include <cstring>

// GCC 12's AVX-512 headers fill unused operands with a deliberately
// undefined value, which its own warnings then report.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace onnxgraph {

template <int kRows, bool kNibbles>
inline __attribute__((always_inline, target("avx512f,avx512bw,avx512vnni"))) void vnniSums(
    const uint8_t* a, int64_t lda, const int8_t* b, int64_t groups, __m512i (&lo)[kRows], __m512i (&hi)[kRows]) {
    constexpr int64_t groupBytes = kNibbles ? 64 : 128;
#pragma GCC unroll 16
    for (int r = 0; r < kRows; ++r) lo[r] = hi[r] = _mm512_setzero_si512();
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    for (int64_t g = 0; g < groups; ++g, b += groupBytes, a += 4) {
        __m512i b0, b1;
        if constexpr (kNibbles) {
            const __m512i both = _mm512_loadu_si512(b);
            b0 = _mm512_and_si512(both, nibble);
            b1 = _mm512_and_si512(_mm512_srli_epi16(both, 4), nibble);
        } else {
            b0 = _mm512_loadu_si512(b);
            b1 = _mm512_loadu_si512(b + 64);
        }
#pragma GCC unroll 16
        for (int r = 0; r < kRows; ++r) {
            int32_t four;
            std::memcpy(&four, a + r * lda, sizeof four);
            const __m512i x = _mm512_set1_epi32(four);
            lo[r] = _mm512_dpbusd_epi32(lo[r], x, b0);
            hi[r] = _mm512_dpbusd_epi32(hi[r], x, b1);
        }
    }
}

}  // namespace onnxgraph

#pragma GCC diagnostic pop
