#pragma once

#include <cstdint>

namespace vokaline {

// Every threshold, weight and switch of context biasing, and the five defaults
// that the process environment may override. Never instantiated; keeps no state.
struct ContextBiasingConstants {
    ContextBiasingConstants() = delete;

    // A keyword token with this id matches any frames at no cost and is not
    // counted when an alignment score is normalised.
    static constexpr int64_t wildcardTokenId = -1;
    static constexpr int64_t defaultBlankId = 1024;
    static constexpr float defaultMinSpotterScore = -15.0f;
    static constexpr float defaultMinVocabCtcScore = -12.0f;
    static constexpr float ctcTemperature = 1.0f;
    static constexpr float blankBias = 0.0f;
    static constexpr float minSimilarityFloor = 0.5f;
    static constexpr float defaultMinSimilarity = 0.52f;
    static constexpr float defaultMinCombinedConfidence = 0.54f;
    static constexpr float lengthRatioThreshold = 0.75f;
    static constexpr float shortWordSimilarity = 0.8f;
    static constexpr float stopwordSpanSimilarity = 0.85f;
    static constexpr float defaultCbw = 3.0f;
    static constexpr float defaultAlpha = 0.5f;
    static constexpr double defaultMarginSeconds = 0.1;
    static constexpr int64_t largeVocabThreshold = 10;
    static constexpr int64_t extraLargeVocabThreshold = 100;
    static constexpr int64_t baselineTokenCountForThreshold = 3;
    static constexpr float thresholdRelaxationPerToken = 1.0f;
    static constexpr int64_t defaultReferenceTokenCount = 3;
    static constexpr bool defaultUseAdaptiveThresholds = true;
    static constexpr int64_t shortWordMaxLength = 4;
    static constexpr bool useBkTree = false;
    static constexpr int64_t bkTreeMaxDistance = 3;

    // Read from the environment on every call (nothing is cached); a variable
    // that is unset or does not parse gives the fallback.
    // "VOKALINE_CBW_TAPER_PIVOT": a whole decimal integer; 1.
    static int64_t defaultShortTermCbwTaperPivot();
    // "VOKALINE_CBW_TAPER_EXP": a whole float (see parseWholeFloat); 2.0.
    static float defaultShortTermCbwTaperExponent();
    // "VOKALINE_SPOTTER_MIN_SIM": a whole float; 0.0.
    static float defaultSpotterRescueMinSimilarity();
    // "VOKALINE_SPOTTER_MIN_SIM_MULTI": a whole float; 0.0.
    static float defaultSpotterRescueMultiWordMinSimilarity();
    // "VOKALINE_SPOTTER_RESCUE": "1", "true", "yes", "on" or "0", "false",
    // "no", "off" in any letter case, untrimmed; true.
    static bool defaultSpotterRescueEnabled();

    struct VocabSizeConfig {
        float minSimilarity;
        float cbw;
    };

    // The rescorer's similarity threshold by vocabulary size: 0.6 above 100
    // terms, 0.55 above 10, else 0.5; the weight is 4.5 for every size.
    static VocabSizeConfig rescorerConfig(int64_t vocabSize);
};

}  // namespace vokaline
