#include "Vokaline/Shared/StringUtils.h"

#include "Platform/UnicodeText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

namespace vokaline {

namespace {

// ASCII text without "\r\n": every byte is a character of its own and its own canonical form.
bool isPlainASCII(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80 || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) return false;
    }
    return true;
}

// The characters, each in normalisation form C, so that canonically equivalent ones compare equal.
std::vector<std::string> canonicalCharacters(std::string_view text) {
    std::vector<std::string> characters;
    for (const std::string_view character : platform::splitIntoCharacters(text))
        characters.push_back(platform::normalizedNFC(character));
    return characters;
}

}  // namespace

int64_t StringUtils::levenshteinDistance(std::string_view first, std::string_view second) {
    if (isPlainASCII(first) && isPlainASCII(second)) return editDistance(first, second);
    return editDistance(canonicalCharacters(first), canonicalCharacters(second));
}

std::string StringUtils::asciiLowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string StringUtils::formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace vokaline
