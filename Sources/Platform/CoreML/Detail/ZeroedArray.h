#pragma once

// Arrays with memory of their own laid out as declared. Private to the model
// runtime.

#include "Platform/CoreML/MLMultiArray.h"

#include <memory>
#include <vector>

namespace coreml {

// Zero-filled, 64-byte aligned memory for an array of this layout (a state's
// buffer, a padded result). Throws MLMultiArrayAllocationError naming the
// shape when its size or the reach of its strides does not fit, or the memory
// cannot be had.
std::unique_ptr<MLMultiArray> makeZeroedArray(std::vector<int64_t> shape, MLMultiArrayDataType type,
                                              std::vector<int64_t> strides);

}  // namespace coreml
