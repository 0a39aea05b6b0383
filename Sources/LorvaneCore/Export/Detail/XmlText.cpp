/*
 * Copies UTF-8 text into XML character data one sequence at a time. Each position is first
 * measured as a well-formed UTF-8 sequence. Single bytes are escaped or dropped as forbidden
 * controls, and longer sequences are dropped only when they are U+FFFE or U+FFFF. A byte that
 * starts no well-formed sequence is skipped on its own, so decoding picks up again at the next
 * byte.
 */
#include "LorvaneCore/Export/Detail/XmlText.h"

#include <cstdint>

namespace lorvane {
namespace {

// Length of the well-formed UTF-8 sequence at `position`, or 0.
std::size_t sequenceLength(std::string_view text, std::size_t position) {
    const auto byte = [&](std::size_t offset) { return static_cast<uint8_t>(text[position + offset]); };
    const uint8_t lead = byte(0);
    std::size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Narrowed bounds on the second byte reject overlong forms and surrogates. After E0 it
        // must be A0..BF, so E0 80 80 gives 0, and its three bytes are then skipped one by one.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        // F4 caps the second byte at 8F, so nothing above U+10FFFF passes. Leads C0, C1 and F5..FF
        // fall to the else and give 0.
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Checked before any byte past the lead is read, so a sequence cut off by the end of the text
    // is dropped rather than read out of range.
    if (position + length > text.size()) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t offset = 2; offset < length; ++offset) {
        if (byte(offset) < 0x80 || byte(offset) > 0xBF) return 0;
    }
    return length;
}

bool isForbiddenControl(uint8_t byte) { return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r'; }

// U+FFFE and U+FFFF: EF BF BE, EF BF BF.
bool isNonCharacter(std::string_view sequence) {
    return sequence.size() == 3 && static_cast<uint8_t>(sequence[0]) == 0xEF &&
           static_cast<uint8_t>(sequence[1]) == 0xBF && static_cast<uint8_t>(sequence[2]) >= 0xBE;
}

}  // namespace

void appendXmlText(std::string& output, std::string_view text) {
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t length = sequenceLength(text, position);
        if (length == 0) {
            ++position;
            continue;
        }
        if (length == 1) {
            const char character = text[position];
            switch (character) {
                case '&': output += "&amp;"; break;
                case '<': output += "&lt;"; break;
                case '>': output += "&gt;"; break;
                default:
                    if (!isForbiddenControl(static_cast<uint8_t>(character))) output += character;
                    break;
            }
        } else {
            const std::string_view sequence = text.substr(position, length);
            if (!isNonCharacter(sequence)) output += sequence;
        }
        position += length;
    }
}

}  // namespace lorvane
