/*
 * Computes squared Euclidean distances from one point to rows packed in eight-row, dimension-major
 * blocks. It has a portable std::fma loop and, on x86-64, an AVX2/FMA loop, and
 * blockDistancesKernel picks between them once at run time. Callers pass the point, the start of
 * the blocks, a block count and d. out gets eight values per block, one per lane, whether or not a
 * lane holds a real row.
 */
#include "FastClusterWrapper/Detail/BlockDistances.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace fastcluster {

void blockDistancesPlain(const double* x, const double* blocks, size_t blockCount, size_t d, double* out) {
    for (size_t b = 0; b < blockCount; ++b) {
        // Each block holds d * 8 doubles; with d = 3, block 1 starts at 24 and its row 2 reads 26,
        // 34 and 42.
        const double* block = blocks + b * d * kBlockRows;
        for (size_t r = 0; r < kBlockRows; ++r) {
            double sum = 0;
            for (size_t k = 0; k < d; ++k) {
                const double difference = x[k] - block[k * kBlockRows + r];
                // One rounding per term in increasing k is the order the AVX2 kernel repeats lane
                // by lane.
                sum = std::fma(difference, difference, sum);
            }
            out[b * kBlockRows + r] = sum;
        }
    }
}

#if defined(__x86_64__)

namespace {

// Four blocks at once: eight independent sums keep the multiply-add unit busy.
__attribute__((target("avx2,fma"))) void blockDistancesFma(const double* x, const double* blocks, size_t blockCount,
                                                           size_t d, double* out) {
    const size_t stride = d * kBlockRows;
    size_t b = 0;
    // Four whole blocks per pass; two 4-lane loads cover the eight rows of one block at dimension
    // k.
    for (; b + 4 <= blockCount; b += 4) {
        const double* p = blocks + b * stride;
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd(),
                s4 = _mm256_setzero_pd(), s5 = _mm256_setzero_pd(), s6 = _mm256_setzero_pd(), s7 = _mm256_setzero_pd();
        for (size_t k = 0; k < d; ++k) {
            const __m256d xk = _mm256_broadcast_sd(x + k);
            const size_t at = k * kBlockRows;
            const __m256d d0 = _mm256_sub_pd(xk, _mm256_loadu_pd(p + at));
            const __m256d d1 = _mm256_sub_pd(xk, _mm256_loadu_pd(p + at + 4));
            const __m256d d2 = _mm256_sub_pd(xk, _mm256_loadu_pd(p + stride + at));
            const __m256d d3 = _mm256_sub_pd(xk, _mm256_loadu_pd(p + stride + at + 4));
            const __m256d d4 = _mm256_sub_pd(xk, _mm256_loadu_pd(p + 2 * stride + at));
            const __m256d d5 = _mm256_sub_pd(xk, _mm256_loadu_pd(p + 2 * stride + at + 4));
            const __m256d d6 = _mm256_sub_pd(xk, _mm256_loadu_pd(p + 3 * stride + at));
            const __m256d d7 = _mm256_sub_pd(xk, _mm256_loadu_pd(p + 3 * stride + at + 4));
            // Each lane belongs to one row and gains one term per k, in increasing k, matching the
            // plain loop's order.
            s0 = _mm256_fmadd_pd(d0, d0, s0);
            s1 = _mm256_fmadd_pd(d1, d1, s1);
            s2 = _mm256_fmadd_pd(d2, d2, s2);
            s3 = _mm256_fmadd_pd(d3, d3, s3);
            s4 = _mm256_fmadd_pd(d4, d4, s4);
            s5 = _mm256_fmadd_pd(d5, d5, s5);
            s6 = _mm256_fmadd_pd(d6, d6, s6);
            s7 = _mm256_fmadd_pd(d7, d7, s7);
        }
        // The four blocks' outputs are contiguous: s0 and s1 are block b's rows 0-3 and 4-7, and
        // s6 and s7 are block b+3's, filling out[8b] through out[8b+31].
        double* o = out + b * kBlockRows;
        _mm256_storeu_pd(o, s0);
        _mm256_storeu_pd(o + 4, s1);
        _mm256_storeu_pd(o + 8, s2);
        _mm256_storeu_pd(o + 12, s3);
        _mm256_storeu_pd(o + 16, s4);
        _mm256_storeu_pd(o + 20, s5);
        _mm256_storeu_pd(o + 24, s6);
        _mm256_storeu_pd(o + 28, s7);
    }
    // The zero to three blocks left over go one at a time, with the same per-lane order.
    for (; b < blockCount; ++b) {
        const double* p = blocks + b * stride;
        __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
        for (size_t k = 0; k < d; ++k) {
            const __m256d xk = _mm256_broadcast_sd(x + k);
            const __m256d d0 = _mm256_sub_pd(xk, _mm256_loadu_pd(p + k * kBlockRows));
            const __m256d d1 = _mm256_sub_pd(xk, _mm256_loadu_pd(p + k * kBlockRows + 4));
            low = _mm256_fmadd_pd(d0, d0, low);
            high = _mm256_fmadd_pd(d1, d1, high);
        }
        _mm256_storeu_pd(out + b * kBlockRows, low);
        _mm256_storeu_pd(out + b * kBlockRows + 4, high);
    }
}

}  // namespace

BlockDistancesKernel blockDistancesKernel() {
    // A function-local static is initialized once, so the CPU check runs on the first call only
    // and later calls return the stored pointer.
    static const BlockDistancesKernel kernel = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? &blockDistancesFma
                                                                               : &blockDistancesPlain;
    }();
    return kernel;
}

#else

BlockDistancesKernel blockDistancesKernel() { return &blockDistancesPlain; }

#endif

}  // namespace fastcluster
