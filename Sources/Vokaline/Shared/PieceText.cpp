/*
 * Converts between vocabulary-piece text and plain text: one scan either replaces each boundary
 * mark with a space or drops it, and the other helpers walk UTF-8 one scalar at a time with ICU
 * macros to test or trim it. textFromJoinedPieces chains the two, replacing marks first so that
 * the space a leading mark becomes is then trimmed away.
 */
#include "Vokaline/Shared/PieceText.h"

#include "Vokaline/Shared/ASRConstants.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vokaline {

namespace {

constexpr std::string_view boundary = ASRConstants::sentencePieceWordBoundary;

std::string replacingBoundaries(std::string_view text, std::string_view replacement) {
    std::string result;
    result.reserve(text.size());
    size_t position = 0;
    while (true) {
        const size_t found = text.find(boundary, position);
        if (found == std::string_view::npos) break;
        result.append(text.substr(position, found - position)).append(replacement);
        // Skipping the whole mark moves the next search past it; with a space as the replacement,
        // "▁a▁b" becomes " a b".
        position = found + boundary.size();
    }
    result.append(text.substr(position));
    return result;
}

}  // namespace

std::string replacingWordBoundaries(std::string_view text) { return replacingBoundaries(text, " "); }

std::string removingWordBoundaries(std::string_view text) { return replacingBoundaries(text, ""); }

bool isSpaceOrTab(char32_t scalar) {
    return scalar == '\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

bool everyScalar(std::string_view text, const std::function<bool(char32_t)>& test) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t position = 0;
    while (position < length) {
        UChar32 scalar;
        U8_NEXT(bytes, position, length, scalar);
        // U8_NEXT gives a negative scalar for an ill-formed sequence, so invalid UTF-8 fails the
        // test instead of being skipped; the empty text passes.
        if (scalar < 0 || !test(static_cast<char32_t>(scalar))) return false;
    }
    return true;
}

std::string_view trimmingScalars(std::string_view text, const std::function<bool(char32_t)>& trimmed) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 scalar;
        U8_NEXT(bytes, next, length, scalar);
        if (scalar < 0 || !trimmed(static_cast<char32_t>(scalar))) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 scalar;
        // U8_PREV is bounded by start, so the backward walk never re-enters the part the forward
        // walk already trimmed; for "\t a \t", start stops at 'a' (2) and end at 3, giving "a".
        U8_PREV(bytes, start, previous, scalar);
        if (scalar < 0 || !trimmed(static_cast<char32_t>(scalar))) break;
        end = previous;
    }
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string_view trimmingSpacesAndTabs(std::string_view text) { return trimmingScalars(text, isSpaceOrTab); }

std::string textFromJoinedPieces(std::string_view joined) {
    // The string from replacingWordBoundaries is a temporary that dies at the end of this
    // expression, so the trimmed view must be copied into a string here.
    return std::string(trimmingSpacesAndTabs(replacingWordBoundaries(joined)));
}

// A plain space counts as well, so text already converted from pieces is recognised the same way.
bool startsWithWordBoundary(std::string_view text) { return text.starts_with(boundary) || text.starts_with(' '); }

std::string_view droppingWordBoundary(std::string_view text) {
    if (text.starts_with(boundary)) return text.substr(boundary.size());
    if (text.starts_with(' ')) return text.substr(1);
    return text;
}

}  // namespace vokaline
