/*
 * Validates UTF-8 by hand, with a fast path that skips eight ASCII bytes at a time. It repairs
 * invalid text with ICU's U8_NEXT, which marks each ill-formed subsequence so it can be replaced
 * with U+FFFD.
 */
#include "Platform/UTF8Validation.h"

#include <cstdint>
#include <cstring>
#include <unicode/utf8.h>

namespace platform {

bool isValidUTF8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t size = bytes.size();
    size_t index = 0;
    while (index < size) {
        // Eight ASCII bytes at a time.
        uint64_t eight;
        while (size - index >= sizeof eight) {
            // memcpy avoids an unaligned load. Any byte with its high bit set stops the run, and
            // the byte-wise checks take over.
            std::memcpy(&eight, data + index, sizeof eight);
            if ((eight & 0x8080808080808080ULL) != 0) break;
            index += sizeof eight;
        }
        if (index == size) break;
        const uint8_t lead = data[index];
        if (lead < 0x80) {
            ++index;
            continue;
        }
        size_t length;
        uint32_t codePoint;
        uint32_t smallest;
        // Continuation bytes 0x80 to 0xBF and leads from 0xF8 up fall through to false. 0xC0 and
        // 0xC1 pass this mask but decode overlong and are caught below.
        if ((lead & 0xE0) == 0xC0) {
            length = 2, codePoint = lead & 0x1F, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, codePoint = lead & 0x0F, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, codePoint = lead & 0x07, smallest = 0x10000;
        } else {
            return false;
        }
        if (size - index < length) return false;
        for (size_t k = 1; k < length; ++k) {
            const uint8_t next = data[index + k];
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Examples: C0 80 decodes to 0, below 0x80; ED A0 80 gives surrogate 0xD800; F4 90 80 80
        // gives 0x110000.
        if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
        index += length;
    }
    return true;
}

std::string wellFormedUTF8(std::string_view text) {
    // Valid text is copied unchanged, without the slower decoding loop.
    if (isValidUTF8(text)) return std::string(text);
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    // 64-bit offsets: a text past 2 GiB is read to its end.
    const auto length = static_cast<int64_t>(text.size());
    std::string result;
    // Each lone bad byte grows by two bytes as U+FFFD, so eight extra bytes cover a few
    // replacements without reallocating.
    result.reserve(text.size() + 8);
    int64_t runStart = 0;
    int64_t position = 0;
    while (position < length) {
        const int64_t start = position;
        UChar32 scalar;
        // For an ill-formed subsequence, U8_NEXT moves position past it and sets scalar negative.
        U8_NEXT(data, position, length, scalar);
        if (scalar >= 0) continue;
        // The well-formed run before the bad sequence is copied, then the replacement is appended.
        result.append(text.substr(static_cast<size_t>(runStart), static_cast<size_t>(start - runStart)));
        result += "\xEF\xBF\xBD";
        runStart = position;
    }
    // Copies the run after the last replacement.
    result.append(text.substr(static_cast<size_t>(runStart)));
    return result;
}

}  // namespace platform
