#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace onnxgraph {

// IEEE half precision and bfloat16 conversions (round to nearest even).
// Float32 values of magnitude 65520 or more become infinity in half
// precision (65504 up to 65520 round to 65504); NaN stays NaN.
float halfToFloat(uint16_t half);
uint16_t floatToHalf(float value);

// The same conversions over whole arrays: the processor's own half
// conversions where it has them (chosen at run time), else the functions
// above element by element. Every non-NaN value gives the bits the scalar
// functions give.
void halfToFloat(const uint16_t* source, float* target, size_t count);
void floatToHalf(const float* source, uint16_t* target, size_t count);

inline float bfloat16ToFloat(uint16_t value) {
    uint32_t bits = static_cast<uint32_t>(value) << 16;
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

inline uint16_t floatToBfloat16(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if ((bits & 0x7fffffffu) > 0x7f800000u) return static_cast<uint16_t>((bits >> 16) | 0x40u);  // NaN
    uint32_t rounding = 0x7fffu + ((bits >> 16) & 1u);
    return static_cast<uint16_t>((bits + rounding) >> 16);
}

}  // namespace onnxgraph
