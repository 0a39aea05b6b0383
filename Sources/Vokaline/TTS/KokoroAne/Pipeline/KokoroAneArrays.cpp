/*
 * Builds the Core ML multi-arrays fed to the Kokoro stages and reads their outputs back as floats.
 * Every builder first checks the shape's element count against the input, then allocates a fresh
 * array through makeArray. It fills the array by memcpy for same-typed data, by floatToHalf or
 * halfToFloat for a Float32/Float16 change, or by genericCopy when the source is strided.
 * isContiguous picks the path for floatCopy and readFloats, since the bulk paths read the source's
 * buffer as densely packed.
 */
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneArrays.h"

#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/ONNX/Float16.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace vokaline::KokoroAneArrays {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

// The product of the sizes, with negative sizes and int64 overflow rejected. An empty shape gives
// 1, so a scalar holds one value, and any zero size gives 0. For example, {1, 128, 512} gives
// 65536.
std::int64_t elementCount(const Shape& shape) {
    std::int64_t count = 1;
    for (const std::int64_t size : shape) {
        if (size < 0 || __builtin_mul_overflow(count, size, &count))
            throw std::invalid_argument("a shape with a negative size or too many elements");
    }
    return count;
}

void requireCount(const Shape& shape, std::int64_t available) {
    const std::int64_t count = elementCount(shape);
    if (count != available)
        throw std::invalid_argument("the shape holds " + std::to_string(count) + " elements but " +
                                    std::to_string(available) + " values were given");
}

std::shared_ptr<MLMultiArray> makeArray(const Shape& shape, MLMultiArrayDataType type) {
    return std::make_shared<MLMultiArray>(shape, type);
}

std::uint16_t* halves(const MLMultiArray& array) { return static_cast<std::uint16_t*>(array.dataPointer()); }
float* floats(const MLMultiArray& array) { return static_cast<float*>(array.dataPointer()); }

// A strided source always goes element by element. A contiguous source of the target type is one
// memcpy of count times the element size. The two float conversions cover Float32 to Float16 and
// back. Any other source type, such as Int32, falls to genericCopy.
std::shared_ptr<MLMultiArray> floatCopy(const Shape& shape, const MLMultiArray& source, MLMultiArrayDataType type) {
    requireCount(shape, source.count());
    auto target = makeArray(shape, type);
    const auto count = static_cast<std::size_t>(source.count());
    if (!isContiguous(source)) {
        genericCopy(source, *target);
    } else if (source.dataType() == type) {
        std::memcpy(target->dataPointer(), source.dataPointer(), count * coreml::byteSize(type));
    } else if (source.dataType() == MLMultiArrayDataType::Float32 && type == MLMultiArrayDataType::Float16) {
        onnxgraph::floatToHalf(floats(source), halves(*target), count);
    } else if (source.dataType() == MLMultiArrayDataType::Float16 && type == MLMultiArrayDataType::Float32) {
        onnxgraph::halfToFloat(halves(source), floats(*target), count);
    } else {
        genericCopy(source, *target);
    }
    return target;
}

}  // namespace

std::shared_ptr<MLMultiArray> int32Array(const Shape& shape, std::span<const std::int32_t> values) {
    requireCount(shape, static_cast<std::int64_t>(values.size()));
    auto array = makeArray(shape, MLMultiArrayDataType::Int32);
    // The empty check avoids passing a possibly null data pointer to memcpy for a zero-element
    // shape.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

std::shared_ptr<MLMultiArray> float16Array(const Shape& shape, std::span<const float> values) {
    requireCount(shape, static_cast<std::int64_t>(values.size()));
    auto array = makeArray(shape, MLMultiArrayDataType::Float16);
    onnxgraph::floatToHalf(values.data(), halves(*array), values.size());
    return array;
}

std::shared_ptr<MLMultiArray> float32Array(const Shape& shape, std::span<const float> values) {
    requireCount(shape, static_cast<std::int64_t>(values.size()));
    auto array = makeArray(shape, MLMultiArrayDataType::Float32);
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

std::shared_ptr<MLMultiArray> float16Array(const Shape& shape, const MLMultiArray& source) {
    return floatCopy(shape, source, MLMultiArrayDataType::Float16);
}

std::shared_ptr<MLMultiArray> float32Array(const Shape& shape, const MLMultiArray& source) {
    return floatCopy(shape, source, MLMultiArrayDataType::Float32);
}

// The fast paths cover only contiguous Float32 (memcpy) and Float16 (conversion); strided or
// other-typed arrays go through copyLogicalElements. An empty array returns before the data
// pointer is touched.
std::vector<float> readFloats(const MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    if (values.empty()) return values;
    if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::Float32)
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    else if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::Float16)
        onnxgraph::halfToFloat(halves(array), values.data(), values.size());
    else
        coreml::copyLogicalElements(array, values.data());
    return values;
}

// Walks the dimensions from last to first, expecting each stride to equal the product of the sizes
// after it. Sizes 0 and 1 are skipped without growing the product. With shape {1, 4, 3}, strides
// {99, 3, 1} are contiguous (the 99 is ignored), but strides {12, 4, 1} are not, because dimension
// 1 expects 3. A rank mismatch between shape and strides counts as not contiguous.
bool isContiguous(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t d = shape.size(); d-- > 0;) {
        if (shape[d] < 2) continue;
        if (strides[d] != expected) return false;
        expected *= shape[d];
    }
    return true;
}

// The target is filled through its data pointer in logical order, so it is treated as densely
// packed. Float16 targets need a float staging buffer because copyLogicalElements writes floats;
// other target types throw.
void genericCopy(const MLMultiArray& source, MLMultiArray& target) {
    if (source.count() != target.count())
        throw std::invalid_argument("the target holds " + std::to_string(target.count()) + " elements but the source " +
                                    std::to_string(source.count()));
    if (target.dataType() == MLMultiArrayDataType::Float32) {
        coreml::copyLogicalElements(source, floats(target));
    } else if (target.dataType() == MLMultiArrayDataType::Float16) {
        std::vector<float> values(static_cast<std::size_t>(source.count()));
        coreml::copyLogicalElements(source, values.data());
        onnxgraph::floatToHalf(values.data(), halves(target), values.size());
    } else {
        throw std::invalid_argument("element-wise copies write Float16 or Float32 only");
    }
}

}  // namespace vokaline::KokoroAneArrays
