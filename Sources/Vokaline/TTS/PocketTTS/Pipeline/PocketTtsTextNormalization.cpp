/*
 * Shapes chunk text into what the model reads. normalizeText chains fixed steps: it replaces
 * malformed bytes, trims, straightens quotes and collapses white space, then shapes a sentence
 * start. The word count of the result chooses between short-text padding and the long-text frame
 * allowance. estimateMaxFrames turns a word count into a frame limit.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextNormalization.h"

#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/PieceText.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"

#include <unicode/utf8.h>
#include <utility>

namespace vokaline::PocketTtsSynthesizer {

namespace {

constexpr std::string_view doubleQuote = "\"";

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t position = text.find(from); position != std::string::npos;
         position = text.find(from, position + to.size())) {
        text.replace(position, from.size(), to);
    }
}

// Every maximal run of White_Space scalars (line breaks included) becomes one space.
std::string collapsingWhitespace(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    bool inRun = false;
    for (int32_t position = 0; position < length;) {
        const int32_t start = position;
        UChar32 scalar = 0;
        // ICU's U8_NEXT decodes one scalar and advances position; an ill-formed sequence yields a
        // negative scalar, and its bytes are copied unchanged.
        U8_NEXT(bytes, position, length, scalar);
        if (scalar >= 0 && platform::isWhitespaceOrNewline(static_cast<char32_t>(scalar))) {
            // Example: "a \n\t b" becomes "a b"; only the first scalar of a run writes the space.
            if (!inRun) result.push_back(' ');
            inRun = true;
        } else {
            result.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(position - start)));
            inRun = false;
        }
    }
    return result;
}

bool isClauseSeparator(std::string_view character) { return character == "," || character == ";" || character == ":"; }

bool isSentenceTerminator(std::string_view character) {
    return character == "." || character == "!" || character == "?";
}

// Trailing clause separators dropped, spaces and tabs trimmed, the first letter
// in upper case and a closing full stop where no terminator ends the text.
std::string asSentenceStart(std::string text) {
    std::vector<std::string_view> characters = platform::splitIntoCharacters(text);
    size_t kept = characters.size();
    while (kept > 0 && isClauseSeparator(characters[kept - 1])) --kept;
    // The cut point is the byte end of the last kept character, found by pointer arithmetic that
    // needs the character views to point into `text`.
    const size_t keptBytes =
        kept == 0 ? 0 : static_cast<size_t>(characters[kept - 1].data() + characters[kept - 1].size() - text.data());
    std::string result(trimmingSpacesAndTabs(std::string_view(text).substr(0, keptBytes)));
    // A text of only separators, spaces or tabs comes back empty, with no full stop.
    if (result.empty()) return result;
    characters = platform::splitIntoCharacters(result);
    const std::string_view first = characters.front();
    if (platform::isLetter(platform::firstScalar(first))) {
        result = platform::uppercasedLocaleIndependent(first) + result.substr(first.size());
        // The text is split again because upper-casing can change the first character's byte
        // length.
        characters = platform::splitIntoCharacters(result);
    }
    // Example: "hello, world," loses its trailing comma, becomes "Hello, world" and ends as
    // "Hello, world.".
    if (!isSentenceTerminator(characters.back())) result += ".";
    return result;
}

}  // namespace

std::string straighteningQuotes(std::string_view text, PocketTtsLanguage language) {
    std::string result(text);
    replaceAll(result, "\u2018", "'");
    replaceAll(result, "\u2019", "'");
    replaceAll(result, "\u201C", doubleQuote);
    replaceAll(result, "\u201D", doubleQuote);
    if (language == PocketTtsLanguage::french24L) {
        replaceAll(result, "\u00AB", doubleQuote);
        replaceAll(result, "\u00BB", doubleQuote);
        replaceAll(result, "\u00A0", " ");
        replaceAll(result, "\u202F", " ");
    }
    return result;
}

std::vector<std::string_view> wordsBetweenSpaces(std::string_view text) {
    std::vector<std::string_view> words;
    size_t start = 0;
    // The loop runs to text.size() inclusive so the last piece is taken; empty pieces from
    // repeated or edge spaces are skipped, so "a  b " gives "a" and "b".
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language) {
    std::string normalized = collapsingWhitespace(
        straighteningQuotes(platform::trimmedWhitespaceAndNewlines(platform::wellFormedUTF8(text)), language));
    // Mid-sentence pieces keep their case and get no full stop; they also skip the short-text
    // padding below, whatever their length.
    if (!isMidSentence) normalized = asSentenceStart(std::move(normalized));
    const auto words = static_cast<std::int64_t>(wordsBetweenSpaces(normalized).size());
    if (isMidSentence || words >= PocketTtsConstants::shortTextWordThreshold) {
        return {std::move(normalized), PocketTtsConstants::longTextExtraFrames};
    }
    return {"        " + normalized, PocketTtsConstants::shortTextPadFrames};
}

std::int64_t estimateMaxFrames(std::string_view text) {
    const double words = static_cast<double>(wordsBetweenSpaces(text).size());
    // Example: three words give (3 + 2) × 12.5 = 62.5, truncated to 62; no words give 25.
    return static_cast<std::int64_t>((words + 2.0) * 12.5);
}

}  // namespace vokaline::PocketTtsSynthesizer
