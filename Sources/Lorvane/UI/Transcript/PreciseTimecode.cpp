/*
 * Formats a start time in seconds as a timecode to the tenth of a second. The input is clamped
 * first, and the tenth is cut from a total rounded to the microsecond.
 */
#include "Lorvane/UI/Transcript/PreciseTimecode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace lorvane {

std::string formatPreciseTimecode(double seconds) {
    double value = std::isfinite(seconds) && seconds >= 0 ? seconds : 0;
    // The cap keeps value × 1'000'000 at or below 10^18, which fits in a long long for llround.
    value = std::min(value, 1e12);
    // Whole microseconds first: the tenth of 2.3 s is then 3, not the 2 that
    // (2.3 − 2) × 10 = 2.9999999999999982 gives.
    const long long micros = std::llround(value * 1'000'000);
    const long long whole = micros / 1'000'000;
    const int tenths = static_cast<int>((micros / 100'000) % 10);
    const int minutes = static_cast<int>((whole % 3600) / 60);
    const int secs = static_cast<int>(whole % 60);
    char text[48];
    // For example, 3725.46 s gives micros 3725460000, whole 3725, tenths 4, minutes 2 and secs 5,
    // which reads "1:02:05.4".
    if (whole < 3600)
        std::snprintf(text, sizeof text, "%02d:%02d.%d", minutes, secs, tenths);
    else
        std::snprintf(text, sizeof text, "%lld:%02d:%02d.%d", whole / 3600, minutes, secs, tenths);
    return text;
}

}  // namespace lorvane
