#pragma once

#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModelVariant.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vokaline {

struct CtcTokenizedVocabulary;

// A resolved custom vocabulary: its terms in file order (duplicates kept) and
// the thresholds carried with them. The keyword spotter ignores terms with
// fewer characters than `minTermLength`.
//
// The loaders read a file anew on every call and keep nothing. A file that
// cannot be read throws its platform::PosixError (EFBIG past 64 MiB); JSON
// that does not decode and simple text that is not UTF-8 throw
// platform::DecodingError. Terms that clean up to nothing are dropped, never
// an error.
struct CustomVocabularyContext {
    static constexpr float defaultAlpha = 0.5f;
    static constexpr float defaultMinCtcScore = -12.0f;
    static constexpr float defaultMinSimilarity = 0.52f;
    static constexpr float defaultMinCombinedConfidence = 0.54f;
    static constexpr int64_t defaultMinTermLength = 3;

    CustomVocabularyContext(std::vector<CustomVocabularyTerm> terms, float alpha, float minCtcScore,
                            float minSimilarity, float minCombinedConfidence, int64_t minTermLength)
        : terms(std::move(terms)),
          alpha(alpha),
          minCtcScore(minCtcScore),
          minSimilarity(minSimilarity),
          minCombinedConfidence(minCombinedConfidence),
          minTermLength(minTermLength) {}

    // The JSON document ("terms" and optional thresholds, each absent one at
    // its default). Every term text is cleaned (sanitizeVocabularyTerm); its
    // warnings are logged under "CustomVocabulary" and a term left empty is
    // logged and dropped. Aliases are cleaned silently, empty ones dropped.
    static CustomVocabularyContext load(const std::filesystem::path& file);
    // One term per line: "text" or "text: alias, alias"; blank lines and
    // lines starting with "#" are skipped. Every term gets weight 10; the
    // thresholds are the defaults; nothing is logged.
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& file);
    // JSON when the first byte other than a space, tab, line feed or carriage
    // return is "{", otherwise the simple format (an empty file included).
    static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& file);
    // Makes the variant's CTC models available in their default folder and
    // loads them, then loads the vocabulary file and gives every term the CTC
    // tokenizer's ids of its text (see CtcTokenizedVocabulary.h). Blocks.
    static CtcTokenizedVocabulary loadWithCtcTokens(const std::string& path, CtcModelVariant variant);

    // The same vocabulary with each term's `ctcTokenIds` set to `encode` of its
    // text and its `tokenIds` cleared; a term that encodes to nothing is dropped.
    CustomVocabularyContext withCtcTokenIds(
        const std::function<std::vector<int64_t>(const std::string& text)>& encode) const;

    std::vector<CustomVocabularyTerm> terms;
    float alpha;
    float minCtcScore;
    float minSimilarity;
    float minCombinedConfidence;
    int64_t minTermLength;
};

}  // namespace vokaline
