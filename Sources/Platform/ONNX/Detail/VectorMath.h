#pragma once

// Element loops over float32 with the widest vectors the processor offers,
// chosen at run time (AVX-512, AVX2, SSE4 or plain code). Results agree with
// the C library's to a few units in the last place (erf to about 1e-7).
// Each writes r[i] = f(x[i]) for i < n; r may be x.

#include <cstdint>

namespace onnxgraph {

void vectorExp(const float* x, float* r, int64_t n);
// y = softmax(x) over x[0..n) (its logarithm when `logarithmic`), the sum of
// the exponentials accumulated in double; y may be x.
void vectorSoftmax(const float* x, float* y, int64_t n, bool logarithmic);
void vectorSigmoid(const float* x, float* r, int64_t n);
// x * sigmoid(x), as Sigmoid followed by Mul computes it.
void vectorSwish(const float* x, float* r, int64_t n);
// a * sigmoid(b), as Sigmoid of b followed by Mul computes it; r may be a or b.
void vectorGatedSigmoid(const float* a, const float* b, float* r, int64_t n);
// sqrt(a * a + b * b), as squaring both, adding and Sqrt compute it (the
// magnitude of a complex value from its parts); r may be a or b.
void vectorMagnitude(const float* a, const float* b, float* r, int64_t n);
void vectorTanh(const float* x, float* r, int64_t n);
// ln x: -inf at ±0, NaN below 0.
void vectorLog(const float* x, float* r, int64_t n);
void vectorErf(const float* x, float* r, int64_t n);
// max(x, 0), 0 for NaN.
void vectorRelu(const float* x, float* r, int64_t n);
void vectorSqrt(const float* x, float* r, int64_t n);

}  // namespace onnxgraph
