#pragma once

#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vokaline {

// A resolved custom vocabulary: its terms in file order (duplicates kept) and
// the thresholds carried with them. The keyword spotter ignores terms with
// fewer characters than `minTermLength`.
struct CustomVocabularyContext {
    CustomVocabularyContext(std::vector<CustomVocabularyTerm> terms, float alpha, float minCtcScore,
                            float minSimilarity, float minCombinedConfidence, int64_t minTermLength)
        : terms(std::move(terms)),
          alpha(alpha),
          minCtcScore(minCtcScore),
          minSimilarity(minSimilarity),
          minCombinedConfidence(minCombinedConfidence),
          minTermLength(minTermLength) {}

    std::vector<CustomVocabularyTerm> terms;
    float alpha;
    float minCtcScore;
    float minSimilarity;
    float minCombinedConfidence;
    int64_t minTermLength;
};

}  // namespace vokaline
