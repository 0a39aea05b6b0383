#pragma once

#include <cstdint>
#include <cstring>

namespace onnxgraph {

// IEEE half precision and bfloat16 conversions (round to nearest even).
float halfToFloat(uint16_t half);
uint16_t floatToHalf(float value);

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
