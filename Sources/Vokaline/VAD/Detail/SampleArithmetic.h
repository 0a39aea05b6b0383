#pragma once

#include <cstdint>
#include <limits>

// Sample positions are int64; sums with durations from a configuration (an
// infinite padding counts as INT64_MAX samples) are formed wider and brought
// back into range.
namespace vokaline::vad_detail {

using WideSamples = __int128;

inline int64_t narrowed(WideSamples value) {
    constexpr auto low = std::numeric_limits<int64_t>::min();
    constexpr auto high = std::numeric_limits<int64_t>::max();
    return value < low ? low : value > high ? high : static_cast<int64_t>(value);
}

}  // namespace vokaline::vad_detail
