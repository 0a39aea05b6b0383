/*
 * Builds and checks the sliding-window recognizer's settings. Both presets and custom pass the
 * constructor the same 2 s side contexts and 10 s confirmation context, and differ in chunk,
 * hypothesis chunk and threshold. samples turns seconds into a saturated sample count,
 * windowSamples adds the three spans, and validate rejects non-finite or negative lengths, a chunk
 * shorter than one sample and a window over maxWindowSamples. applying and asrConfig return new
 * values and leave the original unchanged.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.h"

#include "Platform/Audio/AudioFormat.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.h"
#include "Vokaline/Shared/SaturatingArithmetic.h"

#include <cmath>
#include <limits>
#include <string>

namespace vokaline {

namespace {

constexpr double fullSeconds = 2.0;  // the presets' context on each side
constexpr double confirmationContext = 10.0;

void requireLength(const char* field, double seconds) {
    // NaN fails isfinite; -0.0 passes because it is not below 0.
    if (!std::isfinite(seconds) || seconds < 0)
        throw SlidingWindowAsrError::invalidConfiguration(std::string(field) +
                                                          " must be a finite, non-negative number of seconds, got " +
                                                          platform::doubleText(seconds));
}

}  // namespace

SlidingWindowAsrConfig::SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds,
                                               double leftContextSeconds, double rightContextSeconds,
                                               double minContextForConfirmation, double confirmationThreshold,
                                               std::optional<TdtConfig> tdtConfig)
    : chunkSeconds(chunkSeconds),
      hypothesisChunkSeconds(hypothesisChunkSeconds),
      leftContextSeconds(leftContextSeconds),
      rightContextSeconds(rightContextSeconds),
      minContextForConfirmation(minContextForConfirmation),
      confirmationThreshold(confirmationThreshold),
      tdtConfig(std::move(tdtConfig)) {}

SlidingWindowAsrConfig SlidingWindowAsrConfig::defaultConfig() {
    return {11.0, 2.0, fullSeconds, fullSeconds, confirmationContext, 0.85, std::nullopt};
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::streaming() {
    // Differs from defaultConfig only in its 1 s hypothesis chunk and 0.80 threshold.
    return {11.0, 1.0, fullSeconds, fullSeconds, confirmationContext, 0.80, std::nullopt};
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    const double half = chunkDuration * 0.5;
    // std::min(NaN, 1.0) would return NaN, hence the separate test. Example: chunk 11 s → half 5.5
    // → 1.0; chunk 1.5 s → 0.75.
    const double hypothesis = std::isnan(half) ? 1.0 : std::min(half, 1.0);
    return {chunkDuration,         hypothesis,  fullSeconds, fullSeconds, confirmationContext,
            confirmationThreshold, std::nullopt};
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<TdtConfig> newTdtConfig) const {
    SlidingWindowAsrConfig copy = *this;
    copy.tdtConfig = std::move(newTdtConfig);
    return copy;
}

int64_t SlidingWindowAsrConfig::samples(double seconds) {
    // Truncation rounds toward zero; at 16000 samples per second 0.5 s gives 8000 and 0.00009 s
    // gives 1 (from 1.44).
    const double product = std::trunc(seconds * sampleRate);
    // Casting NaN to an integer is undefined, so NaN maps to 0.
    if (std::isnan(product)) return 0;
    // 2^63 is the first double past the range on either side.
    if (product >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (product < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(product);
}

int64_t SlidingWindowAsrConfig::windowSamples() const {
    // Saturating addition keeps huge spans at the int64_t maximum instead of wrapping negative, so
    // the maxWindowSamples comparison still rejects them.
    return saturatingAdd(saturatingAdd(samples(leftContextSeconds), samples(chunkSeconds)),
                         samples(rightContextSeconds));
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    ASRConfig config = ASRConfig::defaultConfig();
    // No TDT setting means TdtConfig's default, not whatever ASRConfig's default holds.
    config.tdtConfig = tdtConfig.value_or(TdtConfig::defaultConfig());
    return config;
}

void SlidingWindowAsrConfig::validate() const {
    // The length checks run first, so an infinite or NaN chunk gets the non-finite message, never
    // the sample-count one.
    requireLength("chunkSeconds", chunkSeconds);
    requireLength("leftContextSeconds", leftContextSeconds);
    requireLength("rightContextSeconds", rightContextSeconds);
    // Example: 0.00005 s is 0.8 samples, truncated to 0, and is rejected.
    if (samples(chunkSeconds) < 1)
        throw SlidingWindowAsrError::invalidConfiguration(
            "chunkSeconds must give at least one sample (1/16000 s), got " + platform::doubleText(chunkSeconds));
    const int64_t window = windowSamples();
    // The window comes from truncated per-span sample counts, so the seconds sum shown in the
    // message may not multiply out to exactly this count.
    if (window > maxWindowSamples)
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
            platform::doubleText(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s (" +
            std::to_string(window) + " samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
}

}  // namespace vokaline
