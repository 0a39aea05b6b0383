#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace lorvane {

inline constexpr std::size_t webFontCount = 8;

// The WOFF2 subsets as base64 text, in the order of the font rules: JetBrains
// Mono 400 Cyrillic, Latin; Spectral italic 400 Cyrillic, Latin; Spectral 400
// Cyrillic, Latin; Spectral 500 Cyrillic, Latin. Generated at build time.
extern const std::array<std::string_view, webFontCount> webFontPayloads;

}  // namespace lorvane
