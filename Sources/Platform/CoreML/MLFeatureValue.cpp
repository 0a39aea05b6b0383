/*
 * Implements the feature value over a variant whose slots are array, int64, double and string, in
 * that order. type() reads the slot index, and each accessor gives a zero or empty default when
 * the kind differs instead of throwing. shapedArrayValue copies a multi-array into a flat vector
 * for the three scalar types that dataTypeOf maps, and it is instantiated here for exactly those.
 * Half converts through the graph library's float16 helpers.
 */
#include "Platform/CoreML/MLFeatureValue.h"

#include "Platform/CoreML/Detail/ArrayTensorCopy.h"
#include "Platform/ONNX/Float16.h"

namespace coreml {

// Gives the text used when naming a feature's kind; a raw value outside the enumerators falls
// through the switch to "unknown".
std::string describe(MLFeatureType type) {
    switch (type) {
        case MLFeatureType::Invalid: return "invalid";
        case MLFeatureType::Int64: return "int64";
        case MLFeatureType::Double: return "double";
        case MLFeatureType::String: return "string";
        case MLFeatureType::Image: return "image";
        case MLFeatureType::MultiArray: return "multi-array";
        case MLFeatureType::Dictionary: return "dictionary";
        case MLFeatureType::Sequence: return "sequence";
        case MLFeatureType::State: return "state";
    }
    return "unknown";
}

MLFeatureValue::MLFeatureValue(std::shared_ptr<MLMultiArray> multiArray) : value_(std::move(multiArray)) {}
MLFeatureValue::MLFeatureValue(int64_t value) : value_(value) {}
MLFeatureValue::MLFeatureValue(double value) : value_(value) {}
MLFeatureValue::MLFeatureValue(std::string value) : value_(std::move(value)) {}

MLFeatureType MLFeatureValue::type() const {
    switch (value_.index()) {
        // A value built from a null array pointer reports Invalid, not MultiArray, so callers can
        // tell an empty array value apart.
        case 0: return std::get<0>(value_) ? MLFeatureType::MultiArray : MLFeatureType::Invalid;
        case 1: return MLFeatureType::Int64;
        case 2: return MLFeatureType::Double;
        // Index 3 is the string slot; Image, Dictionary, Sequence and State are never reported,
        // because the variant cannot hold them.
        default: return MLFeatureType::String;
    }
}

const std::shared_ptr<MLMultiArray>& MLFeatureValue::multiArrayValue() const {
    // A static null pointer lets the accessor return a reference for non-array kinds without
    // handing back a dangling temporary.
    static const std::shared_ptr<MLMultiArray> none;
    return value_.index() == 0 ? std::get<0>(value_) : none;
}

int64_t MLFeatureValue::int64Value() const { return value_.index() == 1 ? std::get<1>(value_) : 0; }
double MLFeatureValue::doubleValue() const { return value_.index() == 2 ? std::get<2>(value_) : 0.0; }
std::string MLFeatureValue::stringValue() const { return value_.index() == 3 ? std::get<3>(value_) : std::string(); }

Half Half::fromFloat(float value) { return {onnxgraph::floatToHalf(value)}; }
float Half::toFloat() const { return onnxgraph::halfToFloat(bits); }

namespace {

// Only float, int32_t and Half have a specialization, so asking shapedArrayValue for any other
// scalar fails to build.
template <class Scalar>
constexpr MLMultiArrayDataType dataTypeOf();
template <>
constexpr MLMultiArrayDataType dataTypeOf<float>() {
    return MLMultiArrayDataType::Float32;
}
template <>
constexpr MLMultiArrayDataType dataTypeOf<int32_t>() {
    return MLMultiArrayDataType::Int32;
}
template <>
constexpr MLMultiArrayDataType dataTypeOf<Half>() {
    return MLMultiArrayDataType::Float16;
}

}  // namespace

template <class Scalar>
std::optional<MLShapedArray<Scalar>> MLFeatureValue::shapedArrayValue() const {
    const auto& array = multiArrayValue();
    // The data type must match exactly: asking a Float16 array for float gives nullopt rather than
    // a converted copy.
    if (!array || array->dataType() != dataTypeOf<Scalar>()) return std::nullopt;
    // The buffer holds count() elements, for example 4160 for shape [1, 4160], and is then filled
    // in logical order whatever the array's strides.
    MLShapedArray<Scalar> shaped{array->shape(), std::vector<Scalar>(static_cast<size_t>(array->count()))};
    copyLogicalBytes(*array, shaped.scalars.data(), elementTypeOf(array->dataType()));
    return shaped;
}

// These match the extern declarations in the header, so other translation units link against these
// three copies.
template std::optional<MLShapedArray<float>> MLFeatureValue::shapedArrayValue<float>() const;
template std::optional<MLShapedArray<int32_t>> MLFeatureValue::shapedArrayValue<int32_t>() const;
template std::optional<MLShapedArray<Half>> MLFeatureValue::shapedArrayValue<Half>() const;

}  // namespace coreml
