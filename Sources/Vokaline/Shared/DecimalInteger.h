#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vokaline {

// An optional "+" or "-" followed by one or more digits 0-9 and nothing else,
// within the signed 64-bit range; none otherwise (spaces, a second sign, a
// fraction, overflow).
std::optional<int64_t> parseDecimalInteger(std::string_view text);

}  // namespace vokaline
