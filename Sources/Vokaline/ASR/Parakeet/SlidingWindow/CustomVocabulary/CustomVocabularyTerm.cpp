#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.h"

#include "Platform/UnicodeText.h"

#include <algorithm>
#include <cmath>

namespace vokaline {

namespace {

std::optional<float> clampedSimilarity(std::optional<float> similarity) {
    if (!similarity) return std::nullopt;
    if (std::isnan(*similarity)) return 0.0f;
    return std::clamp(*similarity, 0.0f, 1.0f);
}

}  // namespace

CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<int64_t>> tokenIds,
                                           std::optional<std::vector<int64_t>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text_(std::move(text)),
      weight_(weight),
      aliases_(std::move(aliases)),
      tokenIds_(std::move(tokenIds)),
      ctcTokenIds_(std::move(ctcTokenIds)),
      minSimilarity_(clampedSimilarity(minSimilarity)),
      textLowercased_(platform::lowercasedLocaleIndependent(text_)) {}

}  // namespace vokaline
