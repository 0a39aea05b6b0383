/*
 * Copies number lists into runtime multi-arrays and back out. `make` first checks that the value
 * count equals the shape's product, computed with overflow detection. It then allocates an array
 * of the requested type and copies the values in byte for byte. `extractFloats` asks the runtime
 * to copy out the logical elements, so non-contiguous or non-float arrays also come back as
 * row-major floats.
 */
#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.h"

#include "Platform/CoreML/MLModelDescription.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"

#include <cstring>
#include <optional>
#include <string>

namespace vokaline::Supertonic3MultiArray {

namespace {

// The shape's product, or none when it does not fit 64 bits.
std::optional<std::int64_t> product(const std::vector<std::int64_t>& shape) {
    // An empty shape keeps the product at 1, so it needs exactly one value.
    std::int64_t result = 1;
    for (const std::int64_t dimension : shape)
        if (__builtin_mul_overflow(result, dimension, &result)) return std::nullopt;
    return result;
}

template <typename Value>
std::shared_ptr<coreml::MLMultiArray> make(const char* stage, const std::vector<Value>& values,
                                           const std::vector<std::int64_t>& shape, coreml::MLMultiArrayDataType type) {
    const auto count = product(shape);
    // A product that overflows has no count, so it is reported as "beyond 64 bits" instead of a
    // number.
    if (!count || *count != static_cast<std::int64_t>(values.size()))
        throw Supertonic3Error::invalidTensorShape(stage,
                                                   (count ? std::to_string(*count) : std::string("beyond 64 bits")) +
                                                       " (shape " + coreml::describeShape(shape) + ")",
                                                   std::to_string(values.size()));
    auto array = std::make_shared<coreml::MLMultiArray>(shape, type);
    // The byte copy relies on the new array being a dense row-major block of `Value`. An empty
    // list is skipped so that `data()` is never passed to `memcpy`.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(Value));
    return array;
}

}  // namespace

std::shared_ptr<coreml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                  const std::vector<std::int64_t>& shape) {
    return make("makeFloat32", values, shape, coreml::MLMultiArrayDataType::Float32);
}

std::shared_ptr<coreml::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                const std::vector<std::int64_t>& shape) {
    return make("makeInt32", values, shape, coreml::MLMultiArrayDataType::Int32);
}

std::vector<float> extractFloats(const coreml::MLMultiArray& array) {
    // The output's size is the array's element count, whatever its strides.
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    if (!values.empty()) coreml::copyLogicalElements(array, values.data());
    return values;
}

}  // namespace vokaline::Supertonic3MultiArray
