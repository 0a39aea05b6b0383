/*
 * Sets up the vocabulary rescorer's tuning values from the ContextBiasingConstants defaults, and
 * scales a base context-biasing weight by how many tokens a term has. fromEnvironment reads the
 * constants again on every call. defaultConfig builds one copy through a function-local static on
 * its first call and returns that same copy afterwards, so environment changes made later in the
 * process don't reach it.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorerConfig.h"

#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"

#include <algorithm>
#include <cmath>

namespace vokaline {

VocabularyRescorerConfig VocabularyRescorerConfig::fromEnvironment() {
    using Constants = ContextBiasingConstants;
    VocabularyRescorerConfig config;
    config.useAdaptiveThresholds = Constants::defaultUseAdaptiveThresholds;
    config.referenceTokenCount = Constants::defaultReferenceTokenCount;
    config.shortTermCbwTaperPivot = Constants::defaultShortTermCbwTaperPivot();
    config.shortTermCbwTaperExponent = Constants::defaultShortTermCbwTaperExponent();
    config.spotterRescueMinSimilarity = Constants::defaultSpotterRescueMinSimilarity();
    config.spotterRescueMultiWordMinSimilarity = Constants::defaultSpotterRescueMultiWordMinSimilarity();
    config.spotterRescueEnabled = Constants::defaultSpotterRescueEnabled();
    return config;
}

const VocabularyRescorerConfig& VocabularyRescorerConfig::defaultConfig() {
    static const VocabularyRescorerConfig config = fromEnvironment();
    return config;
}

float VocabularyRescorerConfig::adaptiveCbw(float baseCbw, int64_t tokenCount) const {
    if (!useAdaptiveThresholds) return baseCbw;
    // Example: pivot 4, exponent 2 and count 2 give ratio 0.5, so the result is base × 0.25. A
    // count of 0 or less is clamped to 1, giving base × 0.0625. Because of the pivot ≥ 2 test, the
    // default pivot of 1 never tapers anything.
    if (shortTermCbwTaperPivot >= 2 && tokenCount < shortTermCbwTaperPivot) {
        const float ratio =
            static_cast<float>(std::max<int64_t>(tokenCount, 1)) / static_cast<float>(shortTermCbwTaperPivot);
        return baseCbw * std::pow(ratio, shortTermCbwTaperExponent);
    }
    // Example with reference 3: count 6 gives log2(2) = 1, so the result is base × 1.3, and count
    // 12 gives base × 1.6. A count equal to the reference falls through and keeps the base.
    if (tokenCount > referenceTokenCount)
        return baseCbw *
               (1.0f + 0.3f * std::log2(static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount)));
    return baseCbw;
}

}  // namespace vokaline
