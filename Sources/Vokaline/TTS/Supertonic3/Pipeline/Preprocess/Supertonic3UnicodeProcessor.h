#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline {

// Turns chunks of text into the models' two text inputs: one id per Unicode
// scalar of the cleaned, language-tagged text (looked up in the repository's
// "unicode_indexer.json"), 128 per row, and the matching mask. Immutable;
// every operation may run on any thread.
class Supertonic3UnicodeProcessor {
public:
    struct Encoded {
        std::vector<std::vector<std::int64_t>> ids;         // [B][128]
        std::vector<std::vector<std::vector<float>>> mask;  // [B][1][128]
    };

    // Element i is the id of the scalar whose value is i; negative ids are kept.
    explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer) : indexer_(std::move(indexer)) {}

    const std::vector<std::int64_t>& indexer() const { return indexer_; }

    // Pairs texts and languages by position. Each language must be one of the
    // engine's 32 codes exactly (Supertonic3Error unsupportedLanguage), each
    // text must keep something after cleaning (emptyText), and the two lists
    // must be equally long (invalidTensorShape "encode"). A scalar beyond the
    // indexer gets id −1; a cleaned text beyond 128 scalars is cut there.
    Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

    // The text cleaned (compatibility-decomposed, pictographs dropped,
    // punctuation normalised, white space collapsed, a full stop added when no
    // closing mark ends it) and wrapped in "<lang>" … "</lang>", also when
    // nothing is left of it.
    static std::string preprocess(std::string_view text, std::string_view lang);
    // The cleaned text alone, without its tags ("" when nothing is left).
    static std::string clean(std::string_view text);
    // The number of Unicode scalars of preprocess(text, lang), uncut.
    static std::size_t preprocessedScalarCount(std::string_view text, std::string_view lang);

    // Per length a row of maxLen values, the first min(length, maxLen) 1.0 and
    // the rest 0.0, wrapped in a one-element list.
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::int64_t>& lengths,
                                                             std::int64_t maxLen);

private:
    std::vector<std::int64_t> indexer_;
};

}  // namespace vokaline
