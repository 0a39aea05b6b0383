#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace coreml {
class MLMultiArray;
}

// Fresh, densely packed arrays for the Kokoro stages, made from plain values
// or from another stage's output of any layout and data type, and the reverse
// read into floats. A shape whose element count differs from the values' or
// the source's throws std::invalid_argument naming both counts; an empty
// shape stands for one value.
namespace vokaline::KokoroAneArrays {

using Shape = std::vector<std::int64_t>;

std::shared_ptr<coreml::MLMultiArray> int32Array(const Shape& shape, std::span<const std::int32_t> values);
std::shared_ptr<coreml::MLMultiArray> float16Array(const Shape& shape, std::span<const float> values);
std::shared_ptr<coreml::MLMultiArray> float32Array(const Shape& shape, std::span<const float> values);

// Copies of `source` as Float16 or Float32: a bulk copy or conversion when
// both sides are contiguous, else element by element in logical order.
std::shared_ptr<coreml::MLMultiArray> float16Array(const Shape& shape, const coreml::MLMultiArray& source);
std::shared_ptr<coreml::MLMultiArray> float32Array(const Shape& shape, const coreml::MLMultiArray& source);

// Every logical element as a float.
std::vector<float> readFloats(const coreml::MLMultiArray& array);

// Whether the elements lie densely in row-major order. Dimensions of size 0
// or 1 are never stepped through, so their strides do not matter.
bool isContiguous(const coreml::MLMultiArray& array);

// Every logical element of `source` into the contiguous Float16 or Float32
// `target` of the same element count, element by element through the
// source's strides.
void genericCopy(const coreml::MLMultiArray& source, coreml::MLMultiArray& target);

}  // namespace vokaline::KokoroAneArrays
