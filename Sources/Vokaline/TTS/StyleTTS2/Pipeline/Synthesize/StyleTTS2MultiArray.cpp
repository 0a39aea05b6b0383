/*
 * Copies flat values into new multi-arrays and reads arrays back as floats. make checks that the
 * shape's element product equals the value count before anything is allocated, then fills the new
 * array with one memcpy. extractFloats sizes its buffer from count() and leaves element conversion
 * and ordering to copyLogicalElements.
 */
#include "Vokaline/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.h"

#include "Platform/CoreML/MLMultiArray.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace vokaline::StyleTTS2MultiArray {

namespace {

template <class Value>
std::shared_ptr<coreml::MLMultiArray> make(std::span<const Value> values, const std::vector<std::int64_t>& shape,
                                           coreml::MLMultiArrayDataType type, const char* operation) {
    // Starting at 1 makes an empty shape hold one value. Any zero dimension gives 0, and then only
    // empty values pass.
    std::int64_t count = 1;
    for (const std::int64_t dimension : shape)
        if (__builtin_mul_overflow(count, dimension, &count))
            throw std::invalid_argument(std::string(operation) + ": the shape's element count does not fit 64 bits");
    // A negative count is refused before the cast to unsigned, where it would become huge.
    if (count < 0 || static_cast<std::uint64_t>(count) != values.size())
        throw std::invalid_argument(std::string(operation) + ": " + std::to_string(values.size()) +
                                    " values for a shape of " + std::to_string(count) + " elements");
    auto array = std::make_shared<coreml::MLMultiArray>(shape, type);
    // Empty values skip memcpy, so no pointer into them is used.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(Value));
    return array;
}

}  // namespace

std::shared_ptr<coreml::MLMultiArray> makeFloat32(std::span<const float> values,
                                                  const std::vector<std::int64_t>& shape) {
    return make(values, shape, coreml::MLMultiArrayDataType::Float32, "makeFloat32");
}

std::shared_ptr<coreml::MLMultiArray> makeInt32(std::span<const std::int32_t> values,
                                                const std::vector<std::int64_t>& shape) {
    return make(values, shape, coreml::MLMultiArrayDataType::Int32, "makeInt32");
}

std::vector<float> extractFloats(const coreml::MLMultiArray& array) {
    std::vector<float> values(static_cast<size_t>(array.count()));
    // An empty array leaves the vector empty without calling the copy.
    if (!values.empty()) coreml::copyLogicalElements(array, values.data());
    return values;
}

std::vector<std::int64_t> shape(const coreml::MLMultiArray& array) { return array.shape(); }

}  // namespace vokaline::StyleTTS2MultiArray
