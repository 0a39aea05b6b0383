#pragma once

#include "Platform/CoreML/MLMultiArray.h"

#include <cstdint>
#include <memory>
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

private:
    std::variant<std::shared_ptr<MLMultiArray>, int64_t, double, std::string> value_;
};

}  // namespace coreml
