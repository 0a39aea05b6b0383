#pragma once

// Linear quantization as the operators define it: q = saturate(round(x / scale)
// + zero point), rounding halves to even, and x = (q - zero point) * scale,
// with one scale (and zero point) for the whole tensor, one per index of an
// axis, or one per block of `blockSize` indices along an axis.

#include "Platform/ONNX/Tensor.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace onnxgraph {

// The range of a quantized element type; false for types that are not one.
bool quantizedRange(ElementType type, int64_t& lowest, int64_t& highest);

// Rounds halves to even and clamps to [lowest, highest] (NaN gives 0 before
// the zero point is added, as a conversion of NaN to an integer would be
// undefined).
inline int64_t roundAndSaturate(float value, int64_t zeroPoint, int64_t lowest, int64_t highest) {
    const float rounded = std::nearbyint(value);  // the default mode rounds halves to even
    double shifted = (rounded == rounded ? static_cast<double>(rounded) : 0.0) + static_cast<double>(zeroPoint);
    if (shifted < static_cast<double>(lowest)) shifted = static_cast<double>(lowest);
    if (shifted > static_cast<double>(highest)) shifted = static_cast<double>(highest);
    return static_cast<int64_t>(shifted);
}

// Where the scale of each element of a tensor is: the tensor seen as
// outer x extent x inner around the quantization axis; the element at
// (o, a, i) takes scale o * outerStride + (a / blockSize) * axisStride +
// i * innerStride (all strides 0 for one scale for the whole tensor).
struct QuantizationLayout {
    int64_t outer = 1, extent = 1, inner = 1;
    int64_t blockSize = 1;
    int64_t outerStride = 0, axisStride = 0, innerStride = 0;

    bool wholeTensor() const { return axisStride == 0; }
    int64_t scaleIndex(int64_t o, int64_t a, int64_t i) const {
        return o * outerStride + (a / blockSize) * axisStride + i * innerStride;
    }
};

// Checks a scale (and a zero point, when given) against the quantized or
// float tensor of shape `shape` and says how they apply; fails (GraphError
// invalidNode, through kernelFailure) with what does not fit. `blockSize` 0
// means per axis or whole tensor, as the scale's shape says.
QuantizationLayout quantizationLayout(const Shape& shape, const Tensor& scale, const Tensor* zeroPoint, int64_t axis,
                                      int64_t blockSize);

// out[i] = (codes[i] - zero point) * scale, each element with its own scale
// (and zero point, when given) as `layout` places them.
void dequantize(const Tensor& codes, const QuantizationLayout& layout, const float* scales, const Tensor* zeroPoint,
                float* out);

// Fails unless every scale is finite and not zero.
void requireUsableScales(const Tensor& scale);

class KernelContext;
// Outputs 1 and 2 of a DynamicQuantizeLinear, those the graph reads: the
// scale and the zero point.
void storeDynamicQuantization(KernelContext& c, float scale, int32_t zero);

}  // namespace onnxgraph
