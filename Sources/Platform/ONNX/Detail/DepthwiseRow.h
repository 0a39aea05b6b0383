#pragma once

// One channel of a depthwise 1-D convolution with unit stride, a vector of
// output positions at a time where every tap lies inside the signal.

#include <cstdint>

namespace onnxgraph {

// y[t] = bias + w[k] * x[t + k * dilation - pad] added in tap order over the
// taps whose input position lies inside x[0..in), for t < out; each step is
// a fused multiply-add where the processor has one.
void depthwiseRow(const float* x, int64_t in, const float* w, int64_t taps, int64_t dilation, int64_t pad, float bias,
                  float* y, int64_t out);

}  // namespace onnxgraph
