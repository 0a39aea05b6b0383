/*
 * Splits phoneme text into pieces of at most maxLength grapheme clusters. The input is first
 * repaired to well-formed UTF-8 and split into cluster views of that one string, and each window
 * is cut after its last white-space or boundary character. Pieces are copied out and trimmed, and
 * empty ones are dropped.
 */
#include "Vokaline/TTS/Shared/PhonemeChunker.h"

#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"

#include <stdexcept>

namespace vokaline::PhonemeChunker {

namespace {

bool isWhitespace(std::string_view character) {
    return platform::isWhitespaceOrNewline(platform::firstScalar(character));
}

// Characters first … last − 1 of the text, trimmed, appended unless empty.
void appendChunk(const std::vector<std::string_view>& characters, size_t first, size_t last,
                 std::vector<std::string>& pieces) {
    const char* begin = characters[first].data();
    // The character views all point into one string, so the span from the first view's start to
    // the last view's end covers the whole range.
    const char* end = characters[last - 1].data() + characters[last - 1].size();
    std::string piece = platform::trimmedWhitespaceAndNewlines(std::string_view(begin, end - begin));
    if (!piece.empty()) pieces.push_back(std::move(piece));
}

}  // namespace

const CharacterSet& defaultBoundaryPunctuation() {
    static const CharacterSet punctuation = {",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
    return punctuation;
}

std::vector<std::string> chunk(std::string_view input, int maxLength, const CharacterSet& boundaryPunctuation) {
    if (maxLength < 1)
        throw std::invalid_argument("PhonemeChunker: maxLength must be at least 1, got " + std::to_string(maxLength));
    const std::string text = platform::wellFormedUTF8(input);
    const std::vector<std::string_view> characters = platform::splitIntoCharacters(text);
    const size_t count = characters.size();
    const size_t limit = static_cast<size_t>(maxLength);
    std::vector<std::string> pieces;
    if (count == 0) return pieces;
    // A text that fits is returned as one trimmed piece without searching for cuts.
    if (count <= limit) {
        std::string whole = platform::trimmedWhitespaceAndNewlines(text);
        if (!whole.empty()) pieces.push_back(std::move(whole));
        return pieces;
    }
    size_t start = 0;
    while (start < count && isWhitespace(characters[start])) ++start;
    while (count - start > limit) {
        const size_t end = start + limit;
        size_t cut = end;
        // Searching down only to start + 1 never cuts after the window's first character, and
        // every cut moves start forward. With limit 5 and "ab cdefg", the space at index 2 gives
        // cut 3, so the pieces are "ab" and "cdefg".
        for (size_t j = end - 1; j > start; --j) {
            if (isWhitespace(characters[j]) || boundaryPunctuation.contains(characters[j])) {
                cut = j + 1;
                break;
            }
        }
        appendChunk(characters, start, cut, pieces);
        start = cut;
        while (start < count && isWhitespace(characters[start])) ++start;
    }
    // The rest fits in one window once the loop ends.
    if (start < count) appendChunk(characters, start, count, pieces);
    return pieces;
}

}  // namespace vokaline::PhonemeChunker
