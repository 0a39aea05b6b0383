/*
 * Validates a segmentation config's fields at construction, so every value it holds is in range,
 * and derives thresholds and sample counts from them. Each check goes through requireVadSetting,
 * which throws for the first failing field with its name and range. Durations must also convert to
 * int64 samples at 16 kHz unless infinite; samples() maps infinity to INT64_MAX instead.
 */
#include "Vokaline/VAD/VadSegmentationConfig.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace vokaline {

namespace {

constexpr double samplesPerSecond = 16000.0;
// A finite duration × 16000 must stay strictly below this, so the truncating cast in samples()
// stays within int64.
constexpr double int64Bound = 9223372036854775808.0;  // 2^63

// NaN fails every comparison, so each check is written to be false for it.
void requireVadSetting(bool valid, const char* field, const char* range) {
    if (!valid) throw std::invalid_argument(std::string("VadSegmentationConfig.") + field + " must be " + range);
}

void requireDuration(double seconds, const char* field, bool positive) {
    // Infinity passes the second check below, so maxSpeechDuration can be infinite; NaN already
    // fails here.
    requireVadSetting(positive ? seconds > 0 : seconds >= 0, field, positive ? "greater than 0" : "at least 0");
    requireVadSetting(std::isinf(seconds) || seconds * samplesPerSecond < int64Bound, field,
                      "small enough to count in samples");
}

}  // namespace

VadSegmentationConfig::VadSegmentationConfig(const Fields& fields) : fields_(fields) {
    requireDuration(fields.minSpeechDuration, "minSpeechDuration", false);
    requireDuration(fields.minSilenceDuration, "minSilenceDuration", false);
    requireDuration(fields.maxSpeechDuration, "maxSpeechDuration", true);
    requireDuration(fields.speechPadding, "speechPadding", false);
    requireVadSetting(fields.silenceThresholdForSplit >= 0 && fields.silenceThresholdForSplit <= 1,
                      "silenceThresholdForSplit", "within 0 ... 1");
    if (fields.negativeThreshold) {
        requireVadSetting(*fields.negativeThreshold >= 0 && *fields.negativeThreshold <= 1, "negativeThreshold",
                          "absent or within 0 ... 1");
    }
    requireVadSetting(fields.negativeThresholdOffset >= 0, "negativeThresholdOffset", "at least 0");
    requireDuration(fields.minSilenceAtMaxSpeech, "minSilenceAtMaxSpeech", false);
}

const VadSegmentationConfig& VadSegmentationConfig::defaultConfig() {
    // A function-local static, built once from the default Fields on first call and shared by
    // reference after that.
    static const VadSegmentationConfig config;
    return config;
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (fields_.negativeThreshold) return *fields_.negativeThreshold;
    const float derived = baseThreshold - fields_.negativeThresholdOffset;
    // Example: base 0.1 with offset 0.15 gives -0.05, which is raised to 0.01.
    return derived <= 0.01f ? 0.01f : derived;
}

float VadSegmentationConfig::positiveThreshold(float detectorThreshold) const {
    if (!fields_.negativeThreshold) return detectorThreshold;
    const float raised = *fields_.negativeThreshold + fields_.negativeThresholdOffset;
    // Example: negativeThreshold 0.9 with offset 0.15 gives 1.05, capped at 1.
    return raised < 1.0f ? raised : 1.0f;
}

int64_t VadSegmentationConfig::samples(double seconds) {
    if (std::isinf(seconds)) return std::numeric_limits<int64_t>::max();
    // Truncates: 0.75 s gives 12000, and 0.0001 s gives about 1.6, so 1.
    return static_cast<int64_t>(seconds * samplesPerSecond);
}

}  // namespace vokaline
