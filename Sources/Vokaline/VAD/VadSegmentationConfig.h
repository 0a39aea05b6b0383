#pragma once

#include <cstdint>
#include <optional>

namespace vokaline {

// How per-chunk speech probabilities become speech segments (and, in part,
// how a stream turns them into events). A value always holds valid settings:
// the constructor refuses anything outside the ranges below.
class VadSegmentationConfig {
public:
    struct Fields {
        double minSpeechDuration = 0.15;               // seconds; shortest segment kept
        double minSilenceDuration = 0.75;              // seconds; a pause this long ends a segment
        double maxSpeechDuration = 14.0;               // seconds; longer speech is split (infinity: never)
        double speechPadding = 0.1;                    // seconds added before and after each segment
        float silenceThresholdForSplit = 0.3f;         // a pause this quiet is a preferred split point
        std::optional<float> negativeThreshold{};      // below it a window is silence; absent: derived
        float negativeThresholdOffset = 0.15f;         // positive minus derived negative threshold
        double minSilenceAtMaxSpeech = 0.098;          // seconds a pause must exceed to be a split point
        bool useMaxPossibleSilenceAtMaxSpeech = true;  // without a quiet pause: the longest (else the latest)
    };

    // The defaults above.
    VadSegmentationConfig() = default;
    // Throws std::invalid_argument naming the first field out of range:
    // split threshold within 0 ... 1; the other durations and the offset
    // >= 0; maxSpeechDuration > 0; negativeThreshold absent or within 0 ... 1
    // (NaN is out of every range); a finite duration × 16000 must fit int64.
    explicit VadSegmentationConfig(const Fields& fields);

    static const VadSegmentationConfig& defaultConfig();

    const Fields& fields() const { return fields_; }
    double minSpeechDuration() const { return fields_.minSpeechDuration; }
    double minSilenceDuration() const { return fields_.minSilenceDuration; }
    double maxSpeechDuration() const { return fields_.maxSpeechDuration; }
    double speechPadding() const { return fields_.speechPadding; }
    float silenceThresholdForSplit() const { return fields_.silenceThresholdForSplit; }
    std::optional<float> negativeThreshold() const { return fields_.negativeThreshold; }
    float negativeThresholdOffset() const { return fields_.negativeThresholdOffset; }
    double minSilenceAtMaxSpeech() const { return fields_.minSilenceAtMaxSpeech; }
    bool useMaxPossibleSilenceAtMaxSpeech() const { return fields_.useMaxPossibleSilenceAtMaxSpeech; }

    // negativeThreshold, else baseThreshold − offset raised to 0.01 when at
    // or below it; in single precision (0.85 gives 0.70000005).
    float effectiveNegativeThreshold(float baseThreshold) const;
    // The positive threshold beside a negative one: the detector's own
    // threshold when none is set, else negativeThreshold + offset, at most 1.
    float positiveThreshold(float detectorThreshold) const;

    // A duration in samples at 16 kHz, truncated toward zero; an infinite
    // duration gives INT64_MAX.
    static int64_t samples(double seconds);

private:
    Fields fields_;
};

}  // namespace vokaline
