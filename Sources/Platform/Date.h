#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A point in time, as the program stores it.
using Date = std::chrono::system_clock::time_point;

// "2025-03-01T09:30:00Z": UTC, whole seconds (a fraction is cut off).
std::string formatISO8601(Date date);

// What a well-formed date beyond the range a Date holds (about 1677-09-21 to
// 2262-04-11, nanoseconds in 64 bits) reads as: none, or the whole second
// nearest to it inside the range (which formats and reads back unchanged).
enum class DateBeyondRange { refused, clamped };

// Reads the form above; also accepts a fraction of a second and a numeric
// offset ("+03:00"), which the desktop platform's reader takes too. None for
// malformed text, and for a date beyond the range unless asked to clamp it.
std::optional<Date> parseISO8601(std::string_view text, DateBeyondRange beyondRange = DateBeyondRange::refused);

// Date from whole seconds since 1970 (for tests and fixtures).
Date dateFromUnixSeconds(int64_t seconds);

}  // namespace platform
