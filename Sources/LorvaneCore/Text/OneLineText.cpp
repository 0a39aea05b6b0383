/*
 * Makes text printable on one line. C0 and C1 control characters and the two Unicode line
 * separators become escapes, the bytes of ill-formed UTF-8 become \xNN, and everything else is
 * copied. oneLineText also stops after a number of code points and marks the cut with an ellipsis.
 */
#include "LorvaneCore/Text/OneLineText.h"

#include <cstdint>
#include <cstdio>
#include <unicode/utf8.h>

namespace lorvane {

namespace {

bool needsEscape(UChar32 codePoint) {
    // These are controls below 0x20, DEL with the C1 controls from 0x7F to 0x9F, and U+2028 and
    // U+2029, which would otherwise break the line.
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029;
}

void appendEscape(std::string& out, UChar32 codePoint) {
    switch (codePoint) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(codePoint));
    out += buffer;
}

// Escapes code points of `text` until `maximumCharacters` have been written;
// true when the text was cut.
bool appendEscaped(std::string& out, std::string_view text, std::size_t maximumCharacters) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::size_t characters = 0;
    std::int32_t offset = 0;
    while (offset < length) {
        // The limit is checked before reading, so a text of exactly maximumCharacters code points
        // is not reported as cut.
        if (characters == maximumCharacters) return true;
        const std::int32_t start = offset;
        UChar32 codePoint = 0;
        U8_NEXT(bytes, offset, length, codePoint);
        // An ill-formed sequence counts as one character, however many bytes it spans.
        ++characters;
        if (codePoint < 0) {
            // U8_NEXT steps over the whole ill-formed sequence; each of its bytes is shown.
            for (std::int32_t index = start; index < offset; ++index) {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(bytes[index]));
                out += buffer;
            }
        } else if (needsEscape(codePoint)) {
            appendEscape(out, codePoint);
        } else {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
        }
    }
    return false;
}

}  // namespace

std::string escapedControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The byte length bounds the number of code points, so this limit never cuts.
    appendEscaped(out, text, text.size());
    return out;
}

std::string oneLineText(std::string_view text, std::size_t maximumCharacters) {
    std::string out;
    // The ellipsis comes after the limit, so the output holds up to maximumCharacters characters
    // plus the ellipsis, with each escape taking several bytes.
    if (appendEscaped(out, text, maximumCharacters)) out += "…";
    return out;
}

}  // namespace lorvane
