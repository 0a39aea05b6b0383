/*
 * Splits text into KEY=value lines and maps them. It returns nullopt for invalid UTF-8, a
 * non-empty line without "=", an empty key or a repeated key; empty lines are skipped.
 */
#include "Platform/ReleaseFile.h"

#include "Platform/UTF8Validation.h"

namespace platform {

std::optional<std::map<std::string, std::string>> parseReleaseFile(std::string_view text) {
    if (!isValidUTF8(text)) return std::nullopt;
    std::map<std::string, std::string> values;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a newline is still read; a trailing newline leaves empty text and
        // ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) continue;
        const size_t equals = line.find('=');
        // "=x" is refused, "A=" gives an empty value, and "A=b=c" gives the value "b=c".
        if (equals == std::string_view::npos || equals == 0) return std::nullopt;
        // emplace keeps the first entry and reports false for a repeated key.
        if (!values.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))).second) {
            return std::nullopt;
        }
    }
    return values;
}

}  // namespace platform
