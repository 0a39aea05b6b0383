#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace coreml {
class MLMultiArray;
}

// Conversions between number lists and the runtime's multi-arrays.
namespace vokaline::Supertonic3MultiArray {

// A new contiguous Float32 (Int32) array of the shape holding the values in
// list order. A value count other than the shape's product (1 for []; a
// product beyond 64 bits never matches) throws Supertonic3Error
// invalidTensorShape "makeFloat32" ("makeInt32"); a shape the runtime refuses
// throws its error unchanged.
std::shared_ptr<coreml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                  const std::vector<std::int64_t>& shape);
std::shared_ptr<coreml::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                const std::vector<std::int64_t>& shape);

// The array's logical elements in row-major order as floats, whatever its
// data type and strides. Never throws for a valid array.
std::vector<float> extractFloats(const coreml::MLMultiArray& array);

}  // namespace vokaline::Supertonic3MultiArray
