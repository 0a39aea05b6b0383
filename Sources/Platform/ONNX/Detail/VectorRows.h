#pragma once

// Reductions and affine maps over rows of float32, a vector at a time (the
// widest the processor offers, chosen at run time). Sums accumulate in double
// lanes; only their order differs from a plain loop's.

#include <cstdint>

namespace onnxgraph {

// The sum of x[0..n) in double.
double vectorSum(const float* x, int64_t n);
// The sum of (x[i] - mean)^2 in double.
double vectorSquaredDeviations(const float* x, int64_t n, double mean);
// r[i] = x[i] * scale + shift, one fused multiply-add where the processor
// has it; r may be x.
void vectorScaleShift(const float* x, float scale, float shift, float* r, int64_t n);
// r[i] = (x[i] - mean) * inverse * gamma[i] + beta[i] (no beta when null);
// r may be x.
void vectorNormalize(const float* x, float mean, float inverse, const float* gamma, const float* beta, float* r,
                     int64_t n);
// Layer normalisation of one row: r = (x - mean) / sqrt(variance + epsilon)
// * gamma + beta (no beta when null), the moments taken in double; r may be x.
// Returns the mean and the inverse deviation it used.
struct RowMoments {
    float mean;
    float inverseDeviation;
};
RowMoments vectorLayerNormalize(const float* x, int64_t n, double epsilon, const float* gamma, const float* beta,
                                float* r);
// y[o] = w[0] * rows[o] + w[1] * rows[stride + o] + ... over `depth` rows, for
// o < n, summed in float and stored as int32: exact while every product and
// partial sum is an integer below 2^24 in magnitude (an integer convolution
// of 8-bit codes with fewer than 258 terms).
void vectorWeightedRowsToIntegers(const float* rows, int64_t stride, const float* w, int64_t depth, int32_t* y,
                                  int64_t n);
// r[i] = x[i] as a float (rounded to nearest for 32-bit integers), for i < n;
// r may be x for 32-bit integers.
void vectorIntegersToFloats(const int32_t* x, float* r, int64_t n);
void vectorIntegersToFloats(const uint8_t* x, float* r, int64_t n);
void vectorIntegersToFloats(const int8_t* x, float* r, int64_t n);
// r[i] = table[indices[i]] for i < n.
void vectorGather(const float* table, const int32_t* indices, float* r, int64_t n);
// The first index of the largest value of x[0..n), NaN skipped; -1 when every
// value is NaN or n is 0.
int64_t vectorArgMax(const float* x, int64_t n);

}  // namespace onnxgraph
