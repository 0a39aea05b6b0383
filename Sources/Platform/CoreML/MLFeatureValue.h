#pragma once

#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/CoreML/MLShapedArray.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace coreml {

// Kinds of feature values, with the platform's raw values.
enum class MLFeatureType : int32_t {
    Invalid = 0,
    Int64 = 1,
    Double = 2,
    String = 3,
    Image = 4,
    MultiArray = 5,
    Dictionary = 6,
    Sequence = 7,
    State = 8,
};

std::string describe(MLFeatureType type);

// One named input or output value: a multi-array (shared, never copied), an
// integer, a double or a string. Cheap to copy. Integer literals need their
// type spelled out (MLFeatureValue(int64_t{16000})), since a plain int would
// fit both number constructors.
class MLFeatureValue {
public:
    MLFeatureValue(std::shared_ptr<MLMultiArray> multiArray);
    explicit MLFeatureValue(int64_t value);
    explicit MLFeatureValue(double value);
    explicit MLFeatureValue(std::string value);

    MLFeatureType type() const;
    // The array, or null when the value is of another kind.
    const std::shared_ptr<MLMultiArray>& multiArrayValue() const;
    int64_t int64Value() const;       // 0 unless the type is Int64
    double doubleValue() const;       // 0 unless the type is Double
    std::string stringValue() const;  // empty unless the type is String
    // A copy of the multi-array in logical order, for `float` (Float32
    // arrays), `int32_t` (Int32) and `Half` (Float16); none when the value is
    // no multi-array or of another data type.
    template <class Scalar>
    std::optional<MLShapedArray<Scalar>> shapedArrayValue() const;

private:
    std::variant<std::shared_ptr<MLMultiArray>, int64_t, double, std::string> value_;
};

extern template std::optional<MLShapedArray<float>> MLFeatureValue::shapedArrayValue<float>() const;
extern template std::optional<MLShapedArray<int32_t>> MLFeatureValue::shapedArrayValue<int32_t>() const;
extern template std::optional<MLShapedArray<Half>> MLFeatureValue::shapedArrayValue<Half>() const;

}  // namespace coreml
