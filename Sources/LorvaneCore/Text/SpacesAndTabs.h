#pragma once

#include <string_view>

namespace lorvane {

// `text` without the spaces (U+0020) and tabs at its two ends; other blanks and
// line breaks stay.
inline std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace lorvane
