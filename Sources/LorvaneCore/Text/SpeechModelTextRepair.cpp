/*
 * Replaces the speech model's "<unk>" marker: apply scans the text in the pieces
 * splitIntoCharacters gives and matches the marker case-insensitively over five of them. For
 * Russian or automatic language it writes "ё", or "Ё" when shouldCapitalizeYo approves the text
 * built so far; otherwise it drops the marker and tidies spacing through replacedAll's ICU regular
 * expressions.
 */
#include "LorvaneCore/Text/SpeechModelTextRepair.h"

#include "LorvaneCore/Text/UnicodeText.h"

#include <memory>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace lorvane {

namespace {

const std::string MARKER = "<unk>";

// Looking back over white space: the text's start or a sentence end.
bool shouldCapitalizeYo(const std::string& before) {
    // Steps back one code point at a time over the text built so far; an ill-formed byte reads as
    // U+FFFD, which is no sentence end. For "Да. " it stops at '.', giving true; empty or
    // all-blank text gives true.
    size_t offset = before.size();
    while (offset > 0) {
        UChar32 c = 0;
        int32_t index = static_cast<int32_t>(offset);
        U8_PREV_OR_FFFD(reinterpret_cast<const uint8_t*>(before.data()), 0, index, c);
        offset = static_cast<size_t>(index);
        if (isWhitespaceOrNewline(static_cast<char32_t>(c))) continue;
        return c == '.' || c == '!' || c == '?';
    }
    return true;
}

// Replaces every match of an ICU pattern; on any ICU failure the text comes back unchanged.
std::string replacedAll(const std::string& text, const char* pattern, const char* replacement) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);  // the matcher keeps a reference
    std::unique_ptr<icu::RegexMatcher> matcher(
        new icu::RegexMatcher(icu::UnicodeString::fromUTF8(pattern), input, 0, status));
    if (U_FAILURE(status)) return text;
    const icu::UnicodeString result = matcher->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
    if (U_FAILURE(status)) return text;
    std::string output;
    result.toUTF8String(output);
    return output;
}

}  // namespace

std::string SpeechModelTextRepair::apply(std::string_view text, TranscriptionLanguage language) {
    if (caseFolded(text).find(MARKER) == std::string::npos) return std::string(text);
    const bool writesYo = language == TranscriptionLanguage::automatic || language == TranscriptionLanguage::russian;
    const std::vector<std::string_view> characters = splitIntoCharacters(text);
    std::string built;
    built.reserve(text.size());
    for (size_t i = 0; i < characters.size();) {
        // The marker is five pieces long, so it can only start where at least five remain.
        if (characters[i] == "<" && i + 5 <= characters.size()) {
            std::string five;
            for (size_t k = i; k < i + 5; ++k) five += characters[k];
            if (caseFolded(five) == MARKER) {
                if (writesYo) built += shouldCapitalizeYo(built) ? "Ё" : "ё";
                i += 5;
                continue;
            }
        }
        built += characters[i];
        ++i;
    }
    if (writesYo) return built;
    // Only the drop path tidies: "Hello <unk> ." becomes "Hello  ." and then "Hello."; runs of
    // blanks and tabs then shrink to one blank.
    built = replacedAll(built, R"(\s+([.,!?;:]))", "$1");
    built = replacedAll(built, R"([ \t]+)", " ");
    return trimmedWhitespaceAndNewlines(built);
}

}  // namespace lorvane
