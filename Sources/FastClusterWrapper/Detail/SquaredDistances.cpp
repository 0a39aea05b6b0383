/*
 * Computes squared Euclidean distances from one point to rows given as an array of row pointers,
 * each row being d contiguous doubles. squaredDistancesPlain loops row by row with std::fma. On
 * x86-64, squaredDistancesKernel picks once an AVX2/FMA version that puts one row in each of four
 * vector lanes. That version takes rows in groups of eight, then four, then singly, and dimensions
 * in groups of four, then singly, while each row's terms are still added one at a time in
 * increasing dimension.
 */
#include "FastClusterWrapper/Detail/SquaredDistances.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace fastcluster {

void squaredDistancesPlain(const double* x, const double* const* rows, size_t count, size_t d, double* out) {
    for (size_t r = 0; r < count; ++r) {
        const double* y = rows[r];
        double sum = 0;
        for (size_t k = 0; k < d; ++k) {
            const double difference = x[k] - y[k];
            sum = std::fma(difference, difference, sum);
        }
        out[r] = sum;
    }
}

#if defined(__x86_64__)

namespace {

// Four rows, one lane each: the differences of four consecutive dimensions are
// transposed so that each lane's sum still runs in increasing k.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d addFourDimensions(__m256d sum, __m256d xs,
                                                                                    const double* const* y, size_t k) {
    // Each di holds x[k..k+3] minus row i's values at k..k+3, so it runs along dimensions; the
    // unpack and permute steps below turn the four vectors so each runs along rows instead.
    const __m256d d0 = _mm256_sub_pd(xs, _mm256_loadu_pd(y[0] + k));
    const __m256d d1 = _mm256_sub_pd(xs, _mm256_loadu_pd(y[1] + k));
    const __m256d d2 = _mm256_sub_pd(xs, _mm256_loadu_pd(y[2] + k));
    const __m256d d3 = _mm256_sub_pd(xs, _mm256_loadu_pd(y[3] + k));
    const __m256d low01 = _mm256_unpacklo_pd(d0, d1);
    const __m256d high01 = _mm256_unpackhi_pd(d0, d1);
    const __m256d low23 = _mm256_unpacklo_pd(d2, d3);
    const __m256d high23 = _mm256_unpackhi_pd(d2, d3);
    // 0x20 joins the low 128-bit halves and 0x31 the high ones, so k0 = (d0[0], d1[0], d2[0],
    // d3[0]) is dimension k for rows 0-3, and k1, k2 and k3 are dimensions k+1, k+2 and k+3.
    const __m256d k0 = _mm256_permute2f128_pd(low01, low23, 0x20);
    const __m256d k1 = _mm256_permute2f128_pd(high01, high23, 0x20);
    const __m256d k2 = _mm256_permute2f128_pd(low01, low23, 0x31);
    const __m256d k3 = _mm256_permute2f128_pd(high01, high23, 0x31);
    sum = _mm256_fmadd_pd(k0, k0, sum);
    sum = _mm256_fmadd_pd(k1, k1, sum);
    sum = _mm256_fmadd_pd(k2, k2, sum);
    return _mm256_fmadd_pd(k3, k3, sum);
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256d addOneDimension(__m256d sum, const double* x,
                                                                                  const double* const* y, size_t k) {
    // _mm256_set_pd lists the highest lane first, so lane 0 gets row 0's difference.
    const __m256d differences = _mm256_set_pd(x[k] - y[3][k], x[k] - y[2][k], x[k] - y[1][k], x[k] - y[0][k]);
    return _mm256_fmadd_pd(differences, differences, sum);
}

__attribute__((target("avx2,fma"))) void squaredDistancesFma(const double* x, const double* const* rows, size_t count,
                                                             size_t d, double* out) {
    // d rounded down to a multiple of four; with d = 10, dimensions 0-7 go four at a time and 8
    // and 9 singly.
    const size_t wholeBlocks = d - d % 4;
    size_t r = 0;
    // Eight rows in two independent sums keep the multiply-add unit busy.
    for (; r + 8 <= count; r += 8) {
        const double* const* a = rows + r;
        const double* const* b = rows + r + 4;
        __m256d sumA = _mm256_setzero_pd();
        __m256d sumB = _mm256_setzero_pd();
        for (size_t k = 0; k < wholeBlocks; k += 4) {
            const __m256d xs = _mm256_loadu_pd(x + k);
            sumA = addFourDimensions(sumA, xs, a, k);
            sumB = addFourDimensions(sumB, xs, b, k);
        }
        for (size_t k = wholeBlocks; k < d; ++k) {
            sumA = addOneDimension(sumA, x, a, k);
            sumB = addOneDimension(sumB, x, b, k);
        }
        _mm256_storeu_pd(out + r, sumA);
        _mm256_storeu_pd(out + r + 4, sumB);
    }
    // At most one group of four remains; with count = 15, rows 0-7 take the eight-row loop, rows
    // 8-11 this one and rows 12-14 the scalar loop below.
    for (; r + 4 <= count; r += 4) {
        const double* const* a = rows + r;
        __m256d sum = _mm256_setzero_pd();
        for (size_t k = 0; k < wholeBlocks; k += 4) sum = addFourDimensions(sum, _mm256_loadu_pd(x + k), a, k);
        for (size_t k = wholeBlocks; k < d; ++k) sum = addOneDimension(sum, x, a, k);
        _mm256_storeu_pd(out + r, sum);
    }
    // __builtin_fma gives the same single rounding per term as the vector lanes.
    for (; r < count; ++r) {
        const double* y = rows[r];
        double sum = 0;
        for (size_t k = 0; k < d; ++k) {
            const double difference = x[k] - y[k];
            sum = __builtin_fma(difference, difference, sum);
        }
        out[r] = sum;
    }
}

}  // namespace

SquaredDistancesKernel squaredDistancesKernel() {
    // Chosen once through a function-local static; later calls return the stored pointer.
    static const SquaredDistancesKernel kernel = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? &squaredDistancesFma
                                                                               : &squaredDistancesPlain;
    }();
    return kernel;
}

#else

SquaredDistancesKernel squaredDistancesKernel() { return &squaredDistancesPlain; }

#endif

}  // namespace fastcluster
