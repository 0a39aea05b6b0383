#pragma once

#include "Vokaline/Shared/Language.h"
#include "Vokaline/Shared/Vocabulary.h"

#include <optional>
#include <vector>

// Replacements the decoder applies to a token the joint network picked.
namespace vokaline::TdtTokenFilters {

// A score as a confidence: 0 when not finite or negative, at most 1.
float clampedScore(float probability);

// With a language, replaces a token whose piece (without "▁", non-empty) is not
// written in the language's script by the best top-K candidate that is.
void tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                         const std::optional<std::vector<float>>& topKLogits, const std::optional<Language>& language,
                         const Vocabulary* vocabulary, int blankId);

bool isEnglishBlocklisted(int token);

// Replaces a blocklisted token by the top-K entry with the greatest logit that
// is neither blank nor blocklisted and whose piece is Latin, scored by its
// softmax over the whole logit list.
void applyEnglishBlocklist(int& label, float& score, const std::vector<int>& topKIds,
                           const std::vector<float>& topKLogits, const Vocabulary& vocabulary, int blankId);

}  // namespace vokaline::TdtTokenFilters
