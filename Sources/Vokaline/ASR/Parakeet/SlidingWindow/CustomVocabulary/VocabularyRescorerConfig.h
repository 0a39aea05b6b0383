#pragma once

#include <cstdint>

namespace vokaline {

// The vocabulary rescorer's tuning values (VocabularyRescorer::Config).
struct VocabularyRescorerConfig {
    bool useAdaptiveThresholds = true;
    // The token count above which the context-biasing weight grows.
    int64_t referenceTokenCount = 3;
    // Terms of fewer tokens than this get a tapered weight (only when it is at least 2).
    int64_t shortTermCbwTaperPivot = 1;
    float shortTermCbwTaperExponent = 2.0f;
    // Similarity floors of spotter-anchored candidates of one word and of several.
    float spotterRescueMinSimilarity = 0.0f;
    float spotterRescueMultiWordMinSimilarity = 0.0f;
    bool spotterRescueEnabled = true;

    friend bool operator==(const VocabularyRescorerConfig&, const VocabularyRescorerConfig&) = default;

    // The compiled defaults with the five environment overrides of
    // ContextBiasingConstants as the environment holds them now; values are
    // taken without range checks.
    static VocabularyRescorerConfig fromEnvironment();
    // fromEnvironment() as it was at its first use in the process; never rebuilt.
    static const VocabularyRescorerConfig& defaultConfig();

    // The weight added to a term's score for a term of `tokenCount` CTC
    // tokens, first rule that applies: adaptive weights off → the base; a
    // taper pivot of at least 2 above the count → base × (max(count, 1) ÷
    // pivot)^exponent; a count above the reference → base × (1 + 0.3 ×
    // log2(count ÷ reference)); else the base. In 32-bit floats.
    float adaptiveCbw(float baseCbw, int64_t tokenCount) const;
};

}  // namespace vokaline
