// Compiled once per instruction set by Highway's foreach_target; the entry
// point at the end picks the best one the processor supports.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Platform/ONNX/DepthwiseRow.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // must precede highway.h
#include <hwy/highway.h>
// clang-format on

#include "Platform/ONNX/Detail/DepthwiseRow.h"

#include <algorithm>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace onnxgraph {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void DepthwiseRowLoop(const float* x, int64_t in, const float* w, int64_t taps, int64_t dilation, int64_t pad,
                      float bias, float* y, int64_t out) {
    // Positions [inner, innerEnd) have every tap inside the signal.
    const int64_t reach = (taps - 1) * dilation;
    const int64_t inner = std::min(out, pad);
    const int64_t innerEnd = std::max(inner, std::min(out, in + pad - reach));
    const auto edge = [&](int64_t t) {
        float sum = bias;
        for (int64_t k = 0; k < taps; ++k) {
            const int64_t at = t + k * dilation - pad;
            if (at >= 0 && at < in) sum += w[k] * x[at];
        }
        y[t] = sum;
    };
    for (int64_t t = 0; t < inner; ++t) edge(t);
    const hn::ScalableTag<float> d;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    // One vector of positions from t.
    const auto block = [&](int64_t t) {
        auto sum = hn::Set(d, bias);
        for (int64_t k = 0; k < taps; ++k)
            sum = hn::MulAdd(hn::Set(d, w[k]), hn::LoadU(d, x + (t - pad + k * dilation)), sum);
        hn::StoreU(sum, d, y + t);
    };
    // Four, whose sums are independent chains.
    const auto fourBlocks = [&](int64_t t) {
        auto s0 = hn::Set(d, bias), s1 = s0, s2 = s0, s3 = s0;
        for (int64_t k = 0; k < taps; ++k) {
            const auto weight = hn::Set(d, w[k]);
            const float* at = x + (t - pad + k * dilation);
            s0 = hn::MulAdd(weight, hn::LoadU(d, at), s0);
            s1 = hn::MulAdd(weight, hn::LoadU(d, at + lanes), s1);
            s2 = hn::MulAdd(weight, hn::LoadU(d, at + 2 * lanes), s2);
            s3 = hn::MulAdd(weight, hn::LoadU(d, at + 3 * lanes), s3);
        }
        hn::StoreU(s0, d, y + t);
        hn::StoreU(s1, d, y + t + lanes);
        hn::StoreU(s2, d, y + t + 2 * lanes);
        hn::StoreU(s3, d, y + t + 3 * lanes);
    };
    int64_t t = inner;
    for (; t + 4 * lanes <= innerEnd; t += 4 * lanes) fourBlocks(t);
    for (; t + lanes <= innerEnd; t += lanes) block(t);
    // The interior's last partial vector again as a whole one ending at its
    // end (positions computed twice come out the same).
    if (t < innerEnd && innerEnd - inner >= lanes) {
        block(innerEnd - lanes);
        t = innerEnd;
    }
    for (; t < out; ++t) edge(t);
}

}  // namespace HWY_NAMESPACE
}  // namespace onnxgraph
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace onnxgraph {

HWY_EXPORT(DepthwiseRowLoop);

void depthwiseRow(const float* x, int64_t in, const float* w, int64_t taps, int64_t dilation, int64_t pad, float bias,
                  float* y, int64_t out) {
    HWY_DYNAMIC_DISPATCH(DepthwiseRowLoop)(x, in, w, taps, dilation, pad, bias, y, out);
}

}  // namespace onnxgraph
#endif
