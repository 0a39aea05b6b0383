#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace platform {

// Parses JSON text with a vectorised parser and builds the same document the
// ordinary parser would (non-negative integers unsigned, negative ones signed,
// the rest floating point; of repeated keys the last one wins). None for any
// text it does not take (malformed text, integers beyond 64 bits): the caller
// then parses with the ordinary parser, which gives the error or the document.
// Nor texts longer than largestVectorisedText.
inline constexpr size_t largestVectorisedText = 16u << 20;
std::optional<nlohmann::json> parseJsonVectorised(const std::string& text);

}  // namespace platform
