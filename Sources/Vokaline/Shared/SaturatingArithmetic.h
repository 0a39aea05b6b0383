/*
 * Clamps 64-bit arithmetic with the compiler's overflow builtins, returning the exact result
 * whenever it fits.
 */
#pragma once

#include <cstdint>
#include <limits>

// 64-bit sums, differences and products that stop at the type's limits
// instead of overflowing.
namespace vokaline {

inline int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum can overflow only toward the sign of b: max + 1 gives max, and min + (-1) gives min.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

inline int64_t saturatingSubtract(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    // Subtracting a positive b can only underflow, and subtracting a negative one can only
    // overflow.
    return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

inline int64_t saturatingMultiply(int64_t a, int64_t b) {
    int64_t product = 0;
    if (!__builtin_mul_overflow(a, b, &product)) return product;
    // Operands of opposite signs overflow toward the negative side: -2^62 × 4 gives min.
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace vokaline
