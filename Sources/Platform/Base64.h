#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::base64 {

// Standard alphabet with "=" padding, no line breaks.
std::string encode(std::string_view bytes);
std::string encode(const std::vector<uint8_t>& bytes);
// Strict: none for a character outside the alphabet or a wrong length.
std::optional<std::vector<uint8_t>> decode(std::string_view text);

}  // namespace platform::base64
