// Compiled once per instruction set by Highway's foreach_target; the bulk
// entry points at the end pick the best one the processor supports.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Platform/ONNX/Float16.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // must precede highway.h
#include <hwy/highway.h>
// clang-format on

#include "Platform/ONNX/Float16.h"

HWY_BEFORE_NAMESPACE();
namespace onnxgraph {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Highway converts half precision with the processor's instructions on the
// x86 targets from AVX2 up (F16C: exact, round to nearest even); below that
// its emulation truncates, so those targets take the exact scalar path.
#if HWY_ARCH_X86 && HWY_TARGET < HWY_SSE4 && !defined(HWY_DISABLE_F16C)
#define LORVANE_NATIVE_HALF 1
#else
#define LORVANE_NATIVE_HALF 0
#endif

// Widens count halves to floats a full vector at a time where native conversion is compiled in,
// then uses the scalar halfToFloat for the tail, or for every element otherwise.
void HalfToFloatLoop(const uint16_t* source, float* target, size_t count) {
    size_t i = 0;
#if LORVANE_NATIVE_HALF
    const hn::ScalableTag<float> d;
    const hn::Rebind<hwy::float16_t, decltype(d)> dh;
    const size_t lanes = hn::Lanes(d);
    const auto* halves = reinterpret_cast<const hwy::float16_t*>(source);
    for (; i + lanes <= count; i += lanes) hn::StoreU(hn::PromoteTo(d, hn::LoadU(dh, halves + i)), d, target + i);
#endif
    for (; i < count; ++i) target[i] = halfToFloat(source[i]);
}

// The narrowing counterpart, with the same split into vector blocks and a scalar tail.
void FloatToHalfLoop(const float* source, uint16_t* target, size_t count) {
    size_t i = 0;
#if LORVANE_NATIVE_HALF
    const hn::ScalableTag<float> d;
    const hn::Rebind<hwy::float16_t, decltype(d)> dh;
    const size_t lanes = hn::Lanes(d);
    auto* halves = reinterpret_cast<hwy::float16_t*>(target);
    for (; i + lanes <= count; i += lanes) hn::StoreU(hn::DemoteTo(dh, hn::LoadU(d, source + i)), dh, halves + i);
#endif
    for (; i < count; ++i) target[i] = floatToHalf(source[i]);
}

#undef LORVANE_NATIVE_HALF

}  // namespace HWY_NAMESPACE
}  // namespace onnxgraph
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace onnxgraph {

HWY_EXPORT(HalfToFloatLoop);
HWY_EXPORT(FloatToHalfLoop);

// Runs the loop compiled for the best instruction set the processor supports.
void halfToFloat(const uint16_t* source, float* target, size_t count) {
    HWY_DYNAMIC_DISPATCH(HalfToFloatLoop)(source, target, count);
}

void floatToHalf(const float* source, uint16_t* target, size_t count) {
    HWY_DYNAMIC_DISPATCH(FloatToHalfLoop)(source, target, count);
}

// Rebiases the exponent from 15 to 127 and moves the ten mantissa bits to the top of float's 23.
float halfToFloat(uint16_t half) {
    uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    uint32_t exponent = (half >> 10) & 0x1fu;
    uint32_t mantissa = half & 0x3ffu;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            // Subnormal halves become normal floats: mantissa 1 starts at exponent 113 and shifts
            // left ten times until bit 10 is set, ending at 103, which is 2^-24.
            exponent = 127 - 15 + 1;
            while ((mantissa & 0x400u) == 0) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3ffu;
            bits = sign | (exponent << 23) | (mantissa << 13);
        }
    } else if (exponent == 0x1f) {
        // Infinity and NaN keep their mantissa, so NaN payload bits survive.
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

// Rounds to nearest with ties to even, matching the native path.
uint16_t floatToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    uint32_t sign = (bits >> 16) & 0x8000u;
    uint32_t absolute = bits & 0x7fffffffu;
    if (absolute > 0x7f800000u) return static_cast<uint16_t>(sign | 0x7e00u);   // NaN
    if (absolute >= 0x477ff000u) return static_cast<uint16_t>(sign | 0x7c00u);  // overflow to infinity
    if (absolute < 0x38800000u) {                                               // subnormal or zero
        // Below this threshold the result is a signed zero.
        if (absolute < 0x33000000u) return static_cast<uint16_t>(sign);
        uint32_t exponent = absolute >> 23;
        // Restores the implicit leading bit, then shifts into subnormal units, rounding the
        // dropped bits to nearest even.
        uint32_t mantissa = (absolute & 0x7fffffu) | 0x800000u;
        uint32_t shift = 126 - exponent;  // 14 + (112 - exponent)
        uint32_t result = mantissa >> shift;
        uint32_t remainder = mantissa & ((1u << shift) - 1);
        uint32_t halfway = 1u << (shift - 1);
        if (remainder > halfway || (remainder == halfway && (result & 1u))) ++result;
        return static_cast<uint16_t>(sign | result);
    }
    // Subtracting the rebias, shifted into the exponent field, keeps the top ten mantissa bits in
    // place; a carry out of the mantissa lands in the exponent, giving the next power of two.
    uint32_t result = ((absolute >> 13) - ((127 - 15) << 10));
    uint32_t remainder = absolute & 0x1fffu;
    // remainder holds the 13 dropped bits, and 0x1000 is exactly half, so ties round to an even
    // result.
    if (remainder > 0x1000u || (remainder == 0x1000u && (result & 1u))) ++result;
    return static_cast<uint16_t>(sign | result);
}

}  // namespace onnxgraph
#endif
