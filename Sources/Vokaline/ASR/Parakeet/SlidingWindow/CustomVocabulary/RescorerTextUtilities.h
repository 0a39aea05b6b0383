#pragma once

#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The text side of vocabulary rescoring: how transcript words and vocabulary
// terms are made comparable and how alike their spellings are. None of these
// fails; any UTF-8 string is accepted.
namespace vokaline {

// One normalised spelling of a term (never empty) and its number of words.
struct NormalizedForm {
    std::string normalized;
    int64_t wordCount = 1;

    friend bool operator==(const NormalizedForm&, const NormalizedForm&) = default;
};

struct NormalizedFormHash {
    size_t operator()(const NormalizedForm& form) const noexcept;
};

// The number of words of a normalised text (its non-empty pieces between spaces).
int64_t wordCountOf(std::string_view normalized);

// Lower-cased words of letters, marks, digits, "'" and "-", separated by one
// space. Tabs, line feeds and spaces separate words; every other character
// (punctuation, symbols, the carriage return, the no-break space) is dropped,
// joining what stands on either side of it: "dot.net" gives "dotnet".
std::string normalizeForSimilarity(std::string_view text);

// 1 − edit distance ÷ the longer length, in characters, after lower-casing
// both; 1 for two empty strings. No other normalisation.
float stringSimilarity(std::string_view first, std::string_view second);

// The term's text, the aliases of every vocabulary entry with the same
// lower-cased text (in vocabulary order) and the term's own aliases,
// normalised, without empty results or repeats, in order of first production.
std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyContext& vocabulary,
                                                 const CustomVocabularyTerm& term);

// The normalised texts and aliases of every term, empty results left out.
std::unordered_set<std::string> buildVocabularyNormalizedSet(const CustomVocabularyContext& vocabulary);

// The replacement with its first character upper-cased when the original
// starts upper-case and the replacement lower-case; otherwise unchanged (a
// replacement is never lower-cased).
std::string preserveCapitalization(std::string_view original, std::string_view replacement);

// Whether a tokenizer piece begins with "▁" or a space.
bool isWordBoundary(std::string_view piece);
// The piece without that one leading character.
std::string stripWordBoundaryPrefix(std::string_view piece);

}  // namespace vokaline
