/*
 * Builds, checks and describes diarizer configurations. make copies the settable fields into a
 * default-made configuration and clamps three lengths so they stay consistent with each other.
 * validate checks a configuration afterwards, comparing its fixed fields against a default-made
 * instance, so the header's initializers are the only source of those values. Each preset is a
 * function-local static built once through make; presets differ only in variant, chunk length,
 * right context, FIFO length and update period.
 */
#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"

#include "Platform/Audio/AudioFormat.h"
#include "Vokaline/Diarizer/Sortformer/SortformerError.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace vokaline {

namespace {

using ModelNames::Sortformer::Variant;

// Clamps a 64-bit value into int range, so the sums make widens to int64_t cannot wrap when they
// are narrowed back.
int saturated(int64_t value) {
    return static_cast<int>(
        std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

SortformerConfig preset(Variant variant, int chunkLen, int chunkRightContext, int fifoLen, int updatePeriod) {
    // Arguments in order: variant, chunkLen, chunkRightContext, fifoLen, update period. The left
    // context is always 1 and spkcacheLen 188; the remaining fields keep make's defaults.
    return SortformerConfig::make(variant, chunkLen, 1, chunkRightContext, fifoLen, 188, updatePeriod);
}

// The fixed fields as a default-made configuration holds them.
const SortformerConfig& fixedValues() {
    // Compared field by field in validate, so changing a fixed field's initializer in the header
    // changes what validate demands.
    static const SortformerConfig config;
    return config;
}

void requireFixed(const char* name, int value, int fixed) {
    if (value != fixed) {
        throw SortformerError::configurationError(std::string(name) + " must be " + std::to_string(fixed) + ", got " +
                                                  std::to_string(value));
    }
}

void requireConfigAtLeast(const char* name, int value, int least) {
    if (value < least) {
        throw SortformerError::configurationError(std::string(name) + " must be at least " + std::to_string(least) +
                                                  ", got " + std::to_string(value));
    }
}

}  // namespace

SortformerConfig SortformerConfig::make(std::optional<Variant> modelVariant, int chunkLen, int chunkLeftContext,
                                        int chunkRightContext, int fifoLen, int spkcacheLen, int spkcacheUpdatePeriod,
                                        float silenceThreshold, int spkcacheSilFramesPerSpk, float predScoreThreshold,
                                        float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                        float minPosScoresRate, bool debugMode) {
    SortformerConfig config;
    config.modelVariant = modelVariant;
    config.chunkLen = std::max(chunkLen, 1);
    config.chunkLeftContext = chunkLeftContext;
    config.chunkRightContext = chunkRightContext;
    config.fifoLen = fifoLen;
    // numSpeakers is the default-initialised 4 here. With 3 silence frames per speaker the cache
    // keeps at least 4 × (3 + 1) = 16 frames.
    const int64_t leastCache = int64_t{config.numSpeakers} * (int64_t{spkcacheSilFramesPerSpk} + 1);
    config.spkcacheLen = saturated(std::max<int64_t>(spkcacheLen, leastCache));
    const int64_t longestPeriod = int64_t{fifoLen} + config.chunkLen;
    // The max is applied after the min, so chunkLen wins when a negative fifoLen would put the
    // upper bound below it. Presets: 31 lies in [6, 46] and 144 in [6, 194], so both stay; the
    // high-context 340 lies in [340, 380].
    config.spkcacheUpdatePeriod =
        saturated(std::max<int64_t>(config.chunkLen, std::min<int64_t>(spkcacheUpdatePeriod, longestPeriod)));
    config.spkcacheSilFramesPerSpk = spkcacheSilFramesPerSpk;
    config.debugMode = debugMode;
    config.silenceThreshold = silenceThreshold;
    config.predScoreThreshold = predScoreThreshold;
    config.scoresBoostLatest = scoresBoostLatest;
    config.strongBoostRate = strongBoostRate;
    config.weakBoostRate = weakBoostRate;
    config.minPosScoresRate = minPosScoresRate;
    return config;
}

float SortformerConfig::frameDurationSeconds() const {
    // With the fixed values: 8 × 160 / 16000 = 0.08 s.
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
}

int64_t SortformerConfig::chunkMelFrames() const {
    // With the defaults: (6 + 1 + 7) × 8 = 112 mel frames.
    return (int64_t{chunkLen} + chunkLeftContext + chunkRightContext) * subsamplingFactor;
}

// With the defaults: 6 × 8 = 48 mel frames.
int64_t SortformerConfig::coreFrames() const { return int64_t{chunkLen} * subsamplingFactor; }

bool SortformerConfig::isCompatible(const SortformerConfig& other) const {
    // Only these three are compared, so two configurations that differ in thresholds, boost rates,
    // variant or chunk split still match when the total mel frames agree.
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
}

void SortformerConfig::validate() const {
    // Fixed fields are checked first, then lengths, then the threshold, then the candidate bound.
    // The first failure throws, so the message names only that field.
    const SortformerConfig& fixed = fixedValues();
    requireFixed("numSpeakers", numSpeakers, fixed.numSpeakers);
    requireFixed("preEncoderDims", preEncoderDims, fixed.preEncoderDims);
    requireFixed("subsamplingFactor", subsamplingFactor, fixed.subsamplingFactor);
    requireFixed("sampleRate", sampleRate, fixed.sampleRate);
    requireFixed("melWindow", melWindow, fixed.melWindow);
    requireFixed("melStride", melStride, fixed.melStride);
    requireFixed("melFeatures", melFeatures, fixed.melFeatures);
    requireFixed("maxIndex", maxIndex, fixed.maxIndex);
    requireConfigAtLeast("chunkLen", chunkLen, 1);
    requireConfigAtLeast("chunkLeftContext", chunkLeftContext, 0);
    requireConfigAtLeast("chunkRightContext", chunkRightContext, 0);
    requireConfigAtLeast("fifoLen", fifoLen, 0);
    requireConfigAtLeast("spkcacheLen", spkcacheLen, 1);
    requireConfigAtLeast("spkcacheUpdatePeriod", spkcacheUpdatePeriod, 1);
    requireConfigAtLeast("spkcacheSilFramesPerSpk", spkcacheSilFramesPerSpk, 0);
    // NaN needs its own test because a comparison with NaN is false. Thresholds below 0 are not
    // rejected here.
    if (std::isnan(predScoreThreshold) || predScoreThreshold > 1.0f) {
        throw SortformerError::configurationError("predScoreThreshold must be at most 1, got " +
                                                  platform::doubleText(predScoreThreshold));
    }
    // Every compression candidate number (speaker-major over the cache, the
    // spilled frames and the silence slots) must stay below the placeholder.
    const int64_t framesPerSpeaker =
        int64_t{spkcacheLen} + int64_t{fifoLen} + int64_t{chunkLen} + int64_t{spkcacheSilFramesPerSpk};
    const int64_t candidates = int64_t{numSpeakers} * framesPerSpeaker;
    // The defaults give 4 × (188 + 40 + 6 + 3) = 948, and the high-context presets give 4 × (188 +
    // 40 + 340 + 3) = 2284. Both lie far below 99999.
    if (candidates >= maxIndex) {
        throw SortformerError::configurationError(
            "numSpeakers × (spkcacheLen + fifoLen + chunkLen + spkcacheSilFramesPerSpk) must be below maxIndex " +
            std::to_string(maxIndex) + ", got " + std::to_string(candidates));
    }
}

const SortformerConfig& SortformerConfig::defaultPreset() {
    // Function-local statics are initialised once, on the first call, even when callers arrive
    // concurrently. This preset uses the same arguments as fastV2_1 but is its own object.
    static const SortformerConfig config = preset(Variant::fastV2_1, 6, 7, 40, 31);
    return config;
}
const SortformerConfig& SortformerConfig::fastV2() {
    static const SortformerConfig config = preset(Variant::fastV2, 6, 7, 40, 31);
    return config;
}
const SortformerConfig& SortformerConfig::fastV2_1() {
    static const SortformerConfig config = preset(Variant::fastV2_1, 6, 7, 40, 31);
    return config;
}
const SortformerConfig& SortformerConfig::balancedV2() {
    static const SortformerConfig config = preset(Variant::balancedV2, 6, 7, 188, 144);
    return config;
}
const SortformerConfig& SortformerConfig::balancedV2_1() {
    static const SortformerConfig config = preset(Variant::balancedV2_1, 6, 7, 188, 144);
    return config;
}
const SortformerConfig& SortformerConfig::highContextV2() {
    // Chunks of 340 output frames with 40 frames of right context; the update period of 340 sits
    // at the lowest value make allows for this chunk length.
    static const SortformerConfig config = preset(Variant::highContextV2, 340, 40, 40, 340);
    return config;
}
const SortformerConfig& SortformerConfig::highContextV2_1() {
    static const SortformerConfig config = preset(Variant::highContextV2_1, 340, 40, 40, 340);
    return config;
}

}  // namespace vokaline
