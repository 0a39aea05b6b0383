/*
 * Formats a double in fixed notation with std::to_chars, which ignores the locale, and gives "0"
 * when the 512-byte buffer cannot hold the result.
 */
#include "Platform/FixedText.h"

#include <charconv>

namespace platform {

std::string fixedText(double value, int decimals) {
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return "0";
    return std::string(buffer, result.ptr);
}

}  // namespace platform
