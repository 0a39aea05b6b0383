#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace coreml {
class MLMultiArray;
}

// The multi-arrays around the StyleTTS2 model calls: made from flat row-major
// values and read back as floats. Stateless; safe from any thread.
namespace vokaline::StyleTTS2MultiArray {

// A new contiguous array of the shape holding a copy of the values. Throws
// std::invalid_argument, touching no memory, when the value count is not the
// product of the shape (an empty shape holds one value) or that product does
// not fit 64 bits; the runtime's own errors for shapes it cannot make.
std::shared_ptr<coreml::MLMultiArray> makeFloat32(std::span<const float> values,
                                                  const std::vector<std::int64_t>& shape);
std::shared_ptr<coreml::MLMultiArray> makeInt32(std::span<const std::int32_t> values,
                                                const std::vector<std::int64_t>& shape);

// Every logical element in row-major order, whatever the element type and the
// strides (Float16 widened, Double rounded, Int32 converted).
std::vector<float> extractFloats(const coreml::MLMultiArray& array);

std::vector<std::int64_t> shape(const coreml::MLMultiArray& array);

}  // namespace vokaline::StyleTTS2MultiArray
