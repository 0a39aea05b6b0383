#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vokaline {

// An optional "+" or "-" followed by one or more digits 0-9 and nothing else,
// within the signed 64-bit range; none otherwise (spaces, a second sign, a
// fraction, overflow).
std::optional<int64_t> parseDecimalInteger(std::string_view text);

// A 32-bit float written as the C library reads one in the "C" locale, whatever
// the process locale: decimal with an optional exponent ("1.5", "1e1"),
// hexadecimal ("0x1p3"), "inf" or "nan", with an optional sign. The whole text
// must be the number: none for the empty text, a leading blank (space, tab,
// line feed, vertical tab, form feed, carriage return) or anything left over.
// Values beyond the float range give ±infinity.
std::optional<float> parseWholeFloat(std::string_view text);

}  // namespace vokaline
