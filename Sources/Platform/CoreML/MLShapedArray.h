#pragma once

#include <cstdint>
#include <vector>

namespace coreml {

// A half-precision number as stored: the two bytes of an IEEE binary16.
struct Half {
    uint16_t bits = 0;

    static Half fromFloat(float value);
    float toFloat() const;
    bool operator==(const Half&) const = default;
};

// A typed copy of a multi-array: its shape and every element in logical
// (row-major) order, whatever the source's strides.
template <class Scalar>
struct MLShapedArray {
    std::vector<int64_t> shape;
    std::vector<Scalar> scalars;
};

}  // namespace coreml
