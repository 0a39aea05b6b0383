#pragma once

// Constant weights a product reads through their dequantization, prepared
// once at load: packed for the 8-bit product kernel, or, in a form that
// kernel does not take, dequantized straight into the float product's packed
// panels. Either way the node takes the codes over and they are held once.

#include "Platform/ONNX/Detail/IntegerProduct.h"
#include "Platform/ONNX/Detail/PackedProduct.h"

#include <memory>

namespace onnxgraph {

struct NodeInfo;

struct DequantizedWeights {
    std::shared_ptr<const QuantizedMatrix> quantized;  // for the 8-bit kernel
    std::shared_ptr<const PackedMatrix> packed;        // otherwise, as floats
};

// Constant input `codes` (a matrix k x n, or n x k with `transposed`; a
// trailing dimension of 1 is dropped), dequantized with constant inputs
// `scale` and `zeroPoint` (absent: 0) along `axis`, in blocks of `blockSize`
// when it is positive, as DequantizeLinear defines it. Bad scales and zero
// points fail naming the node. Empty when the inputs are not constants.
DequantizedWeights prepareDequantizedWeights(const NodeInfo& info, size_t codes, size_t scale, size_t zeroPoint,
                                             int64_t axis, int64_t blockSize, bool transposed);

// Constant integer weights an integer product reads directly (input
// `codes`: 8-bit, a matrix k x n, or n x k with `transposed`; a trailing
// dimension of 1 is dropped), with their zero point (input `zeroPoint`:
// absent, one value or one per column) and the constant float factor
// (`scale`: one value or one per column, in any shape that holds them) the
// product's sums are multiplied by, packed for the 8-bit kernel. Null, with nothing taken over, for any
// other form.
std::shared_ptr<const QuantizedMatrix> prepareIntegerWeights(const NodeInfo& info, size_t codes, size_t scale,
                                                             size_t zeroPoint, bool transposed);

}  // namespace onnxgraph
