/*
 * Walks UTF-8 one code point at a time with ICU's U8_NEXT and U8_PREV macros and checks each code
 * point's general category or grapheme cluster break property. Only the code points at an edge and
 * the one next to them are read. A punctuation mark therefore counts only when no neighbouring
 * code point merges it into a larger character.
 */
#include "LorvaneCore/Transcript/TextEdges.h"

#include <cstdint>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lorvane::textedges {

namespace {

// TAB is a control character rather than Zs, so it is listed on its own; LF and CR are neither, so
// line breaks are kept.
bool isHorizontalWhitespace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

UChar32 codePointAt(std::string_view text, int32_t& offset) {
    UChar32 c;
    // Advances offset past the code point; a malformed byte sequence yields a negative value,
    // which matches none of the punctuation tested below.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), c);
    return c;
}

UChar32 codePointBefore(std::string_view text, int32_t& offset) {
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, offset, c);
    return c;
}

// A code point that joins the character before it (combining marks, ZWJ,
// spacing marks).
bool extendsPrevious(UChar32 c) {
    const auto kind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
    return kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK;
}

}  // namespace

std::string_view trimHorizontalWhitespace(std::string_view text) {
    // ICU offsets are int32_t, so text too long for them comes back untrimmed.
    if (text.size() > INT32_MAX) return text;
    int32_t begin = 0;
    const int32_t size = static_cast<int32_t>(text.size());
    while (begin < size) {
        int32_t next = begin;
        // Only `next` is advanced here, so `begin` stays on the first code point that is not
        // whitespace.
        if (!isHorizontalWhitespace(codePointAt(text, next))) break;
        begin = next;
    }
    int32_t end = size;
    while (end > begin) {
        int32_t previous = end;
        if (!isHorizontalWhitespace(codePointBefore(text, previous))) break;
        end = previous;
    }
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

bool startsWithClosingPunctuation(std::string_view text) {
    if (text.empty() || text.size() > INT32_MAX) return false;
    int32_t offset = 0;
    const UChar32 first = codePointAt(text, offset);
    switch (first) {
        case ',':
        case '.':
        case '!':
        case '?':
        case ';':
        case ':':
        case ')':
        case ']':
        case '}':
        case 0x00BB:  // »
        case 0x2026:  // …
            break;
        default: return false;
    }
    // The text is a single code point, and nothing can join it.
    if (offset >= static_cast<int32_t>(text.size())) return true;
    // For example, "." followed by U+0301 (combining acute) is one character, so the result is
    // false.
    return !extendsPrevious(codePointAt(text, offset));
}

bool endsWithSentenceEnd(std::string_view text) {
    if (text.empty() || text.size() > INT32_MAX) return false;
    int32_t offset = static_cast<int32_t>(text.size());
    const UChar32 last = codePointBefore(text, offset);
    if (last != '.' && last != '!' && last != '?' && last != 0x2026) return false;
    if (offset == 0) return true;
    // A prepended mark (such as U+0600) makes one character with what follows it.
    return u_getIntPropertyValue(codePointBefore(text, offset), UCHAR_GRAPHEME_CLUSTER_BREAK) != U_GCB_PREPEND;
}

}  // namespace lorvane::textedges
