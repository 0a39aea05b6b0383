/*
 * Checks one vocabulary term for control characters, diacritics, digits and unusual characters,
 * classifying each Unicode scalar by its ICU general-category mask. Only a control character
 * changes the text: the text is then rebuilt character by character, keeping the plain space but
 * dropping all other white space. Every later check runs on that possibly rebuilt text, so
 * characters that were removed no longer raise warnings.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyTermSanitizer.h"

#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/PieceText.h"

#include <unicode/uchar.h>

namespace vokaline {

namespace {

uint32_t categoryMask(char32_t scalar) { return U_GET_GC_MASK(static_cast<UChar32>(scalar)); }

bool anyScalar(std::string_view text, bool (*test)(char32_t)) {
    // True when some scalar passes `test`, expressed through everyScalar by negating both the test
    // and its result.
    return !everyScalar(text, [test](char32_t scalar) { return !test(scalar); });
}

// Both control characters (Cc, which includes tab and line breaks) and format characters (Cf)
// count.
bool isControl(char32_t scalar) { return (categoryMask(scalar) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0; }

bool isUnusual(char32_t scalar) {
    // Tab, hyphen and apostrophe are exempt even though they are not letters.
    if (scalar == '\t' || scalar == '-' || scalar == '\'') return false;
    // Letters, combining marks and space separators pass. Digits fail here as well, so a term with
    // a digit also gets the unusual-characters warning.
    return (categoryMask(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ZS_MASK)) == 0;
}

// Every character kept but those that are white space (judged by their first
// scalar), except the plain space.
std::string withoutWhitespaceButSpaces(std::string_view text) {
    std::string rebuilt;
    rebuilt.reserve(text.size());
    // Plain spaces are kept by the explicit test, because the white-space check alone would drop
    // them along with tabs and line breaks.
    for (const std::string_view character : platform::splitIntoCharacters(text))
        if (character == " " || !platform::isWhitespaceOrNewline(platform::firstScalar(character)))
            rebuilt += character;
    return rebuilt;
}

}  // namespace

SanitizedVocabularyTerm sanitizeVocabularyTerm(std::string_view text) {
    SanitizedVocabularyTerm result{std::string(text), {}};
    if (anyScalar(text, isControl)) {
        result.warnings.emplace_back("contains control characters");
        result.sanitized = withoutWhitespaceButSpaces(text);
    }
    const std::string& sanitized = result.sanitized;
    // Any difference between the diacritic-free text and its NFC form raises the warning: "café"
    // differs from "cafe", while plain "cafe" compares equal.
    if (platform::removingDiacritics(sanitized) != platform::normalizedNFC(sanitized))
        result.warnings.emplace_back("contains diacritics - consider adding ASCII alias");
    if (anyScalar(sanitized, platform::isDecimalDigit)) result.warnings.emplace_back("contains numbers");
    if (anyScalar(sanitized, isUnusual)) result.warnings.emplace_back("contains unusual characters");
    return result;
}

}  // namespace vokaline
