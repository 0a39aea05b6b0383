#pragma once

// Moving values between multi-arrays (any strides) and the interpreter's
// dense tensors. Private to the model runtime.

#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/ONNX/Tensor.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace coreml {

onnxgraph::ElementType elementTypeOf(MLMultiArrayDataType type);

// Writes every logical element of `array` densely, in row-major order, to
// `target` as `type` (array.count() elements), converting as needed.
void copyLogicalBytes(const MLMultiArray& array, void* target, onnxgraph::ElementType type);

// Resizes `tensor` to the array's shape with element type `type` and copies
// every logical element, converting as needed.
void copyArrayToTensor(const MLMultiArray& array, onnxgraph::Tensor& tensor, onnxgraph::ElementType type);

// The bytes an array's elements may touch: [first, last).
using ByteRange = std::pair<const std::byte*, const std::byte*>;
ByteRange byteRange(const MLMultiArray& array);

// Gives `tensor` the array's values as `type`: lent (read in place) when the
// array is contiguous, of that type and shares no memory with `backings`,
// else copied as copyArrayToTensor does.
void feedArrayToTensor(const MLMultiArray& array, onnxgraph::Tensor& tensor, onnxgraph::ElementType type,
                       const std::vector<ByteRange>& backings);

// Writes every element of `tensor` into the logical elements of `array`
// (same element count), converting as needed; padding is left untouched.
void copyTensorToArray(const onnxgraph::Tensor& tensor, MLMultiArray& array);

}  // namespace coreml
