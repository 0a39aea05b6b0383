#pragma once

// The infinities, not-a-numbers and largest float that the numeric tests feed in and expect.
#include <limits>

namespace lorvane::testing {

inline constexpr float infinity = std::numeric_limits<float>::infinity();
inline constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
inline constexpr float largestFloat = std::numeric_limits<float>::max();
inline constexpr double doubleInfinity = std::numeric_limits<double>::infinity();
inline constexpr double doubleNotANumber = std::numeric_limits<double>::quiet_NaN();

}  // namespace lorvane::testing
