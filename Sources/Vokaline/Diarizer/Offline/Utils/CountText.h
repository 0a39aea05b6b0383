/*
 * Formats a count map as bracketed text for log messages.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vokaline {

// "[0: 12, 1: 7]" in ascending key order; "[:]" when empty.
inline std::string countMapText(const std::map<int64_t, int64_t>& counts) {
    if (counts.empty()) return "[:]";
    std::string text = "[";
    for (const auto& [key, count] : counts) {
        // Past the first entry the text holds more than "[", so a comma goes before each later
        // pair.
        if (text.size() > 1) text += ", ";
        text += std::to_string(key) + ": " + std::to_string(count);
    }
    return text + "]";
}

}  // namespace vokaline
