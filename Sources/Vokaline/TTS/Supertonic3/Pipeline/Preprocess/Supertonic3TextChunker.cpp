/*
 * Splits request text into chunks of at most maxLen grapheme clusters where words allow. chunk
 * makes the text well-formed UTF-8, trims it and splits paragraphs at blank lines; a paragraph too
 * long goes to packSentences, which packs sentences joined by spaces and hands any over-long
 * sentence to packCommas, which in turn hands any over-long comma part to packWords.
 * Regular-expression matches come as UTF-16 offsets, which OffsetMap turns into byte offsets for
 * slicing. Packer holds the chunk being built and pushes it, trimmed, into the shared output
 * vector.
 */
#include "Vokaline/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h"

#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/PieceText.h"
#include "Vokaline/TTS/Shared/RegularExpression.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vokaline::Supertonic3TextChunker {

namespace {

// A break after one of these is no sentence end (case-sensitive suffix test).
constexpr std::array<std::string_view, 21> abbreviations = {"Dr.", "Mr.",   "Mrs.", "Ms.",   "Prof.", "Sr.",  "Jr.",
                                                            "St.", "Ave.",  "Rd.",  "Blvd.", "Dept.", "Inc.", "Ltd.",
                                                            "Co.", "Corp.", "etc.", "vs.",   "i.e.",  "e.g.", "Ph.D."};

// Both expressions are fixed; were one not to compile, the unit it splits would stay whole.
const RegularExpression* paragraphSeparator() {
    // Compiled once, on first use, by the thread-safe static initialisation; nullptr when it did
    // not compile.
    static const std::optional<RegularExpression> expression = RegularExpression::compiledOrNone("\\n\\s*\\n");
    return expression ? &*expression : nullptr;
}

const RegularExpression* sentenceEnd() {
    // Group 1 captures the punctuation mark so splitSentences can test the sentence with it
    // against the abbreviations.
    static const std::optional<RegularExpression> expression = RegularExpression::compiledOrNone("([.!?])\\s+");
    return expression ? &*expression : nullptr;
}

// Byte offsets of well-formed UTF-8 text at increasing UTF-16 offsets.
class OffsetMap {
public:
    // Keeps a forward cursor, so queries must come in non-decreasing order; an offset below the
    // cursor returns none.
    explicit OffsetMap(std::string_view text) : text_(text) {}

    // None when the offset falls inside a scalar or beyond the text.
    std::optional<std::size_t> byteOffset(std::int32_t utf16Offset) {
        if (utf16Offset < units_) return std::nullopt;
        while (units_ < utf16Offset && byte_ < text_.size()) {
            const auto lead = static_cast<unsigned char>(text_[byte_]);
            // The length of a scalar follows from its lead byte, and only 4-byte scalars take two
            // UTF-16 units: "é" (lead 0xC3) is 2 bytes and 1 unit, an emoji (lead 0xF0) is 4 bytes
            // and 2 units. This holds only for well-formed text, which chunk ensures.
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            byte_ += length;
            units_ += length == 4 ? 2 : 1;
        }
        // An offset inside a surrogate pair overshoots: for text starting with a 4-byte scalar,
        // offset 1 moves units_ to 2 and yields none.
        if (units_ != utf16Offset) return std::nullopt;
        return byte_;
    }

private:
    std::string_view text_;
    std::size_t byte_ = 0;
    std::int32_t units_ = 0;
};

// E.g. the candidate "Call Dr." ends with "Dr.", so "Call Dr. Smith" is not split after "Dr.".
bool endsWithAbbreviation(std::string_view text) {
    for (const std::string_view abbreviation : abbreviations)
        if (text.size() >= abbreviation.size() && text.substr(text.size() - abbreviation.size()) == abbreviation)
            return true;
    return false;
}

std::vector<std::string> splitParagraphs(const std::string& text) {
    const RegularExpression* separator = paragraphSeparator();
    if (!separator) return {text};
    std::vector<std::string> paragraphs;
    OffsetMap offsets(text);
    std::size_t position = 0;
    // The separator and the whitespace it matched are dropped; a match that cannot be mapped or
    // starts before the current position is ignored.
    for (const auto& match : separator->matches(text)) {
        const auto start = offsets.byteOffset(match.start);
        if (!start || *start < position) continue;
        const auto end = offsets.byteOffset(match.end);
        if (!end) continue;
        paragraphs.push_back(text.substr(position, *start - position));
        position = *end;
    }
    // The text after the last separator becomes the final paragraph; with no separator the whole
    // text is the only one.
    if (position < text.size())
        paragraphs.push_back(text.substr(position));
    else if (paragraphs.empty())
        paragraphs.push_back(text);
    return paragraphs;
}

std::vector<std::string> splitSentences(const std::string& text) {
    const RegularExpression* end = sentenceEnd();
    if (!end) return {text};
    const auto matches = end->matches(text);
    if (matches.empty()) return {text};
    std::vector<std::string> sentences;
    OffsetMap offsets(text);
    std::size_t start = 0;
    // Each sentence keeps its punctuation and following whitespace, while the abbreviation test
    // uses the trimmed text plus the mark: in "Hi Dr. Lee. Bye." the match after "Dr." is skipped,
    // the next gives "Hi Dr. Lee. ", and the tail "Bye." follows.
    for (const auto& match : matches) {
        const auto matchStart = offsets.byteOffset(match.start);
        if (!matchStart) continue;
        const auto matchEnd = offsets.byteOffset(match.end);
        if (!matchEnd || *matchStart < start) continue;
        const std::string candidate =
            std::string(trimmingSpacesAndTabs(std::string_view(text).substr(start, *matchStart - start))) +
            match.groups[1];
        if (endsWithAbbreviation(candidate)) continue;
        sentences.push_back(text.substr(start, *matchEnd - start));
        start = *matchEnd;
    }
    if (start < text.size())
        sentences.push_back(text.substr(start));
    else if (sentences.empty())
        sentences.push_back(text);
    return sentences;
}

// A chunk being packed, with its length counted piece by piece.
class Packer {
public:
    // A negative maxLen is clamped to 0, so every piece counts as over-long and each word ends up
    // as a chunk of its own.
    Packer(std::vector<std::string>& chunks, int maxLen, std::string_view separator)
        : chunks_(chunks), maxLen_(static_cast<std::size_t>(maxLen < 0 ? 0 : maxLen)), separator_(separator) {}

    std::size_t maxLen() const { return maxLen_; }

    // Adds a piece that fits alone, after closing the chunk if the piece would overflow it.
    void add(const std::string& piece, std::size_t length) {
        // Closes the chunk when the piece plus the separator would pass the limit: with maxLen 10
        // and "Hello" pending, adding "world" needs 5 + 1 + 5 = 11, so "world" starts a new chunk.
        if (!current_.empty() && currentLength_ + length + separator_.size() > maxLen_) flush();
        if (current_.empty()) {
            current_ = piece;
            currentLength_ = length;
        } else {
            current_.append(separator_).append(piece);
            currentLength_ += separator_.size() + length;
        }
    }

    void flush() {
        // Trims and drops an empty result, so flushing with nothing pending adds no chunk.
        std::string trimmed = platform::trimmedWhitespaceAndNewlines(current_);
        if (!trimmed.empty()) chunks_.push_back(std::move(trimmed));
        current_.clear();
        currentLength_ = 0;
    }

private:
    std::vector<std::string>& chunks_;
    std::size_t maxLen_;
    std::string_view separator_;  // ASCII: its length in bytes is its length in characters
    std::string current_;
    std::size_t currentLength_ = 0;
};

void packWords(const std::string& text, int maxLen, std::vector<std::string>& chunks) {
    Packer packer(chunks, maxLen, " ");
    // add() takes a word of any length into an empty chunk, so a word longer than maxLen becomes a
    // chunk by itself.
    for (const std::string& word : platform::splitAtWhitespace(text)) packer.add(word, platform::characterCount(word));
    packer.flush();
}

// Packs the pieces (each trimmed, empty ones skipped) into chunks joined by
// the separator; a piece longer than maxLen closes the chunk and goes to `overlong`.
template <typename Overlong>
void packPieces(const std::vector<std::string>& pieces, int maxLen, std::string_view separator,
                std::vector<std::string>& chunks, Overlong overlong) {
    Packer packer(chunks, maxLen, separator);
    for (const std::string& piece : pieces) {
        const std::string trimmed = platform::trimmedWhitespaceAndNewlines(piece);
        if (trimmed.empty()) continue;
        const std::size_t length = platform::characterCount(trimmed);
        // The pending chunk is flushed first so the over-long piece's chunks follow it in text
        // order.
        if (length > packer.maxLen()) {
            packer.flush();
            overlong(trimmed, maxLen, chunks);
        } else {
            packer.add(trimmed, length);
        }
    }
    packer.flush();
}

// The parts between commas, the commas removed.
std::vector<std::string> splitCommas(const std::string& text) {
    // The loop runs while from <= size, so a trailing comma or two adjacent commas yield empty
    // parts ("a,b," gives "a", "b", ""); packPieces skips them.
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        parts.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    return parts;
}

void packCommas(const std::string& text, int maxLen, std::vector<std::string>& chunks) {
    // Parts rejoin with ", " inside a chunk; a comma at a chunk boundary is lost.
    packPieces(splitCommas(text), maxLen, ", ", chunks, packWords);
}

void packSentences(const std::string& text, int maxLen, std::vector<std::string>& chunks) {
    packPieces(splitSentences(text), maxLen, " ", chunks, packCommas);
}

}  // namespace

std::vector<std::string> chunk(std::string_view text, int maxLen) {
    const std::string trimmed = platform::trimmedWhitespaceAndNewlines(platform::wellFormedUTF8(text));
    std::vector<std::string> chunks;
    if (trimmed.empty()) return chunks;
    for (const std::string& paragraph : splitParagraphs(trimmed)) {
        std::string body = platform::trimmedWhitespaceAndNewlines(paragraph);
        if (body.empty()) continue;
        // Compared as long long, so the count cannot wrap against a negative maxLen; a paragraph
        // that fits stays whole even when it holds several sentences.
        if (static_cast<long long>(platform::characterCount(body)) > maxLen)
            packSentences(body, maxLen, chunks);
        else
            chunks.push_back(std::move(body));
    }
    return chunks;
}

}  // namespace vokaline::Supertonic3TextChunker
