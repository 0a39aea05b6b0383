/*
 * Implements the UTF-8 text helpers with ICU: property tests on code points, trimming and
 * splitting by code point, case mapping and folding, normalisation, and counting or cutting by
 * grapheme cluster. Code points are decoded with ICU's UTF-8 macros, so malformed bytes act as
 * U+FFFD while returned pieces keep the original bytes. Grapheme work goes through
 * forEachCharacterEnd, which reuses one break iterator per thread. Pure ASCII input takes
 * byte-level shortcuts in counting, splitting, lowercasing and normalising.
 */
#include "Platform/UnicodeText.h"

#include "Platform/QuickNFCCheck.h"
#include "Platform/UTF8Validation.h"

#include <algorithm>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace platform {

namespace {

// Decodes the code point at `offset` and advances it; malformed bytes read as U+FFFD.
char32_t nextCodePoint(std::string_view text, size_t& offset) {
    UChar32 codePoint = 0;
    int32_t index = static_cast<int32_t>(offset);
    // Offsets pass through int32_t, so the text's size must fit in it.
    U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), codePoint);
    offset = static_cast<size_t>(index);
    return static_cast<char32_t>(codePoint);
}

// Reads the code point ending just before `offset` and moves `offset` back to its first byte;
// `offset` must be above 0.
char32_t previousCodePoint(std::string_view text, size_t& offset) {
    UChar32 codePoint = 0;
    int32_t index = static_cast<int32_t>(offset);
    U8_PREV_OR_FFFD(reinterpret_cast<const uint8_t*>(text.data()), 0, index, codePoint);
    offset = static_cast<size_t>(index);
    return static_cast<char32_t>(codePoint);
}

// Walks the grapheme boundaries of UTF-8 text; calls `visit(byteOffset)` after
// each character until it returns false.
template <typename Visit>
void forEachCharacterEnd(std::string_view text, Visit visit) {
    if (text.empty()) return;
    // Built once per thread with the root locale's character rules. If creation fails it stays
    // null, so every later call on that thread uses the code-point fallback.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<icu::BreakIterator>(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !iterator) {
        utext_close(utext);
        // Without ICU's data every code point counts as a character.
        for (size_t offset = 0; offset < text.size();) {
            nextCodePoint(text, offset);
            if (!visit(offset)) return;
        }
        return;
    }
    iterator->setText(utext, status);
    // Boundaries come after each character and end at the text's size: "a" followed by a two-byte
    // "é" gives 1, then 3.
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next())
        if (!visit(static_cast<size_t>(end))) break;
    // Detaches the iterator before `utext` closes, so the thread-local iterator keeps no pointer
    // into this text.
    iterator->setText(icu::UnicodeString());
    utext_close(utext);
}

// Advances `start` and pulls back `end` one code point at a time while `isTrimmed` accepts it. The
// back loop stops at `start`, so fully trimmable text gives an empty string. U+FFFD from malformed
// bytes is accepted by neither predicate used here, so it stops trimming.
std::string trimmed(std::string_view text, bool (*isTrimmed)(char32_t)) {
    size_t start = 0;
    while (start < text.size()) {
        size_t next = start;
        if (!isTrimmed(nextCodePoint(text, next))) break;
        start = next;
    }
    size_t end = text.size();
    while (end > start) {
        size_t previous = end;
        if (!isTrimmed(previousCodePoint(text, previous))) break;
        end = previous;
    }
    return std::string(text.substr(start, end - start));
}

}  // namespace

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isWhitespaceOrNewline(char32_t codePoint) { return u_isUWhiteSpace(static_cast<UChar32>(codePoint)); }

bool isLetterMarkOrNumber(char32_t codePoint) {
    return (U_GET_GC_MASK(static_cast<UChar32>(codePoint)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

char32_t firstScalar(std::string_view character) {
    if (character.empty()) return U'\0';
    size_t offset = 0;
    return nextCodePoint(character, offset);
}

bool isLetter(char32_t codePoint) { return (U_GET_GC_MASK(static_cast<UChar32>(codePoint)) & U_GC_L_MASK) != 0; }

bool isMark(char32_t codePoint) { return (U_GET_GC_MASK(static_cast<UChar32>(codePoint)) & U_GC_M_MASK) != 0; }

bool isDecimalDigit(char32_t codePoint) { return (U_GET_GC_MASK(static_cast<UChar32>(codePoint)) & U_GC_ND_MASK) != 0; }

bool isNumeric(char32_t codePoint) {
    return u_getIntPropertyValue(static_cast<UChar32>(codePoint), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isUppercase(char32_t codePoint) { return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_UPPERCASE); }

std::vector<std::string_view> splitIntoScalars(std::string_view text) {
    std::vector<std::string_view> scalars;
    for (size_t offset = 0; offset < text.size();) {
        const size_t start = offset;
        nextCodePoint(text, offset);
        scalars.push_back(text.substr(start, offset - start));
    }
    return scalars;
}

bool containsEmojiScalar(std::string_view character) {
    for (size_t offset = 0; offset < character.size();) {
        const auto scalar = static_cast<UChar32>(nextCodePoint(character, offset));
        if (u_hasBinaryProperty(scalar, UCHAR_EMOJI) || u_hasBinaryProperty(scalar, UCHAR_EMOJI_PRESENTATION))
            return true;
    }
    return false;
}

bool isNewline(char32_t codePoint) {
    return (codePoint >= 0x0A && codePoint <= 0x0D) || codePoint == 0x85 || codePoint == 0x2028 || codePoint == 0x2029;
}

std::string trimmedWhitespaceAndNewlines(std::string_view text) { return trimmed(text, isWhitespaceOrNewline); }

std::string trimmedNewlines(std::string_view text) { return trimmed(text, isNewline); }

// Each break ends the pending line, and the next line starts after the break's bytes. The tail
// after the last break is always pushed, so empty text gives one empty line.
std::vector<std::string_view> splitAtNewlines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t lineStart = 0;
    for (size_t offset = 0; offset < text.size();) {
        const size_t start = offset;
        if (!isNewline(nextCodePoint(text, offset))) continue;
        lines.push_back(text.substr(lineStart, start - lineStart));
        lineStart = offset;
    }
    lines.push_back(text.substr(lineStart));
    return lines;
}

// A white-space code point closes the current piece, which is kept only when non-empty: " a  b"
// gives "a" and "b", and blank text gives none.
std::vector<std::string> splitAtWhitespace(std::string_view text) {
    std::vector<std::string> pieces;
    size_t pieceStart = 0;
    for (size_t offset = 0; offset < text.size();) {
        const size_t before = offset;
        if (isWhitespaceOrNewline(nextCodePoint(text, offset))) {
            if (before > pieceStart) pieces.emplace_back(text.substr(pieceStart, before - pieceStart));
            pieceStart = offset;
        }
    }
    if (text.size() > pieceStart) pieces.emplace_back(text.substr(pieceStart));
    return pieces;
}

std::string lowercasedLocaleIndependent(std::string_view text) {
    // The ASCII path maps only A–Z, which matches the root locale's result for ASCII; other text
    // goes through ICU with the root locale.
    if (!isASCII(text)) return lowercasedInLocale(text, "");
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

std::string lowercasedInLocale(std::string_view text, const std::string& localeName) {
    const icu::Locale locale = localeName.empty() ? icu::Locale::getRoot() : icu::Locale(localeName.c_str());
    std::string result;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(locale)
        .toUTF8String(result);
    return result;
}

std::string uppercasedLocaleIndependent(std::string_view text) {
    std::string result;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(result);
    return result;
}

std::string caseFolded(std::string_view text) {
    std::string result;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .foldCase()
        .toUTF8String(result);
    return result;
}

namespace {

// Falls back to the source, re-encoded as UTF-8, when the normaliser can't be had or normalising
// fails. Either way, the UTF-16 conversion has already turned malformed bytes into U+FFFD.
std::string normalized(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    std::string result;
    if (U_FAILURE(status)) return source.toUTF8String(result);
    const icu::UnicodeString normalizedText = normalizer->normalize(source, status);
    return (U_SUCCESS(status) ? normalizedText : source).toUTF8String(result);
}

}  // namespace

// Tests each decoded code point but appends its original bytes, so the result never outgrows the
// input, as the reserve assumes; keeping letters from "a1b" gives "ab".
std::string keepingCodePoints(std::string_view text, bool (*keep)(char32_t)) {
    std::string kept;
    kept.reserve(text.size());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t offset = 0; offset < length;) {
        const int32_t start = offset;
        UChar32 scalar = 0;
        U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(text.data()), offset, length, scalar);
        if (keep(static_cast<char32_t>(scalar)))
            kept.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(offset - start)));
    }
    return kept;
}

std::string normalizedNFC(std::string_view text) {
    if (isNormalizedNFC(text)) return std::string(text);  // ASCII and most text already are: checked in place
    return normalized(text, icu::Normalizer2::getNFCInstance);
}

bool isNormalizedNFC(std::string_view text) {
    if (isASCII(text)) return true;
    if (!isValidUTF8(text)) return false;  // its form C holds U+FFFD in place of the bad bytes
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    // Without an NFC normaliser the text is reported as not normalised.
    if (U_FAILURE(status)) return false;
    // Works on the UTF-8 bytes in place: the quick check, and the full check where it answers "maybe".
    const bool result =
        normalizer->isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    return U_SUCCESS(status) && result;
}

QuickNFCProperties quickNFCProperties(char32_t codePoint) {
    // Below U+0300 and in the main block of Han ideographs, every code point is a starter allowed in
    // form C: the common text needs no property look-up.
    if (codePoint < 0x300 || (codePoint >= 0x4E00 && codePoint <= 0x9FFF)) return {};
    const auto scalar = static_cast<UChar32>(codePoint);
    // Only a YES from the NFC quick check counts as allowed; MAYBE fails too, so such code points
    // end the quickly checked prefix.
    return {u_getIntPropertyValue(scalar, UCHAR_NFC_QUICK_CHECK) == UNORM_YES, u_getCombiningClass(scalar)};
}

// Returns the byte length of the longest prefix that passes. It stops before a malformed sequence,
// a code point that isn't allowed, or a nonzero combining class below the previous one. Classes
// 230 then 220 stop at the second mark, while a starter's class 0 lets any mark follow it. Text
// that passes throughout gives its full size.
size_t quickNFCPrefixLength(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    uint8_t lastClass = 0;
    for (int32_t offset = 0; offset < length;) {
        const int32_t start = offset;
        UChar32 codePoint = 0;
        U8_NEXT(bytes, offset, length, codePoint);
        if (codePoint < 0) return static_cast<size_t>(start);
        const QuickNFCProperties properties = quickNFCProperties(static_cast<char32_t>(codePoint));
        if (!properties.allowed || (properties.combiningClass != 0 && properties.combiningClass < lastClass))
            return static_cast<size_t>(start);
        lastClass = properties.combiningClass;
    }
    return text.size();
}

std::string normalizedNFKC(std::string_view text) {
    if (isASCII(text)) return std::string(text);  // and its own form KC
    return normalized(text, icu::Normalizer2::getNFKCInstance);
}

std::string normalizedNFKD(std::string_view text) {
    if (isASCII(text)) return std::string(text);  // and its own form KD
    return normalized(text, icu::Normalizer2::getNFKDInstance);
}

std::string removingDiacritics(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    const std::string decomposed = normalized(text, icu::Normalizer2::getNFDInstance);
    std::string folded;
    folded.reserve(decomposed.size());
    for (size_t offset = 0; offset < decomposed.size();) {
        const size_t start = offset;
        // Only nonspacing marks are dropped; spacing and enclosing marks keep their bytes.
        if (u_charType(static_cast<UChar32>(nextCodePoint(decomposed, offset))) != U_NON_SPACING_MARK)
            folded.append(decomposed, start, offset - start);
    }
    // Recomposes what is left, so a Hangul syllable split into jamo by form D joins again.
    return normalizedNFC(folded);
}

size_t characterCount(std::string_view text) {
    if (isASCII(text)) {
        // Every ASCII byte is a character of its own, but "\r\n" is one.
        size_t pairs = 0;
        // Each adjacent "\r\n" counts once: "a\r\nb" is 4 bytes with 1 pair, so 3 characters.
        for (size_t i = 1; i < text.size(); ++i) pairs += text[i - 1] == '\r' && text[i] == '\n';
        return text.size() - pairs;
    }
    size_t count = 0;
    forEachCharacterEnd(text, [&](size_t) {
        ++count;
        return true;
    });
    return count;
}

std::vector<std::string_view> splitIntoCharacters(std::string_view text) {
    std::vector<std::string_view> characters;
    if (isASCII(text)) {
        // Every ASCII byte is a character of its own, but "\r\n" is one.
        characters.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            // A "\r" not followed by "\n" is one byte long; after a pair, the extra step below
            // skips the "\n".
            const size_t length = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            characters.push_back(text.substr(i, length));
            i += length - 1;
        }
        return characters;
    }
    size_t start = 0;
    forEachCharacterEnd(text, [&](size_t end) {
        characters.push_back(text.substr(start, end - start));
        start = end;
        return true;
    });
    return characters;
}

std::string characterPrefix(std::string_view text, size_t count) {
    // `end` stays at the text's size unless the count-th boundary is reached, so a shorter text
    // comes back whole. For "abc" and a count of 2, `end` becomes 2, giving "ab".
    if (count == 0) return {};
    size_t seen = 0;
    size_t end = text.size();
    forEachCharacterEnd(text, [&](size_t offset) {
        if (++seen < count) return true;
        end = offset;
        return false;
    });
    return std::string(text.substr(0, end));
}

std::string characterSuffix(std::string_view text, size_t count) {
    if (count == 0) return {};
    std::vector<size_t> ends;
    forEachCharacterEnd(text, [&](size_t offset) {
        ends.push_back(offset);
        return true;
    });
    // Text with no more characters than `count`, empty text included, comes back whole.
    if (ends.size() <= count) return std::string(text);
    // The suffix starts where character number size − count ends. "abcd" has ends 1, 2, 3, 4, so a
    // count of 1 starts at ends[2] = 3, giving "d".
    return std::string(text.substr(ends[ends.size() - count - 1]));
}

}  // namespace platform
