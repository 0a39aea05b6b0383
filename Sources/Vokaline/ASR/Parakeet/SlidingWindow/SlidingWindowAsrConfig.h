#pragma once

#include "Vokaline/ASR/Parakeet/ASRConfig.h"
#include "Vokaline/ASR/Parakeet/TdtConfig.h"

#include <cstdint>
#include <optional>

namespace vokaline {

// How the sliding-window recognizer cuts its stream: each window holds a
// centre of chunkSeconds (also the hop between windows) with left and right
// context around it, and is confirmed once confident enough with enough audio
// behind it. Seconds at 16 kHz.
struct SlidingWindowAsrConfig {
    static constexpr int sampleRate = 16000;
    static constexpr int64_t maxWindowSamples = 240000;  // the encoder's fixed input

    double chunkSeconds;
    double hypothesisChunkSeconds;  // kept for callers; the window loop does not read it
    double leftContextSeconds;
    double rightContextSeconds;
    double minContextForConfirmation;    // seconds the stream must have delivered before a window is confirmed
    double confirmationThreshold;        // least window confidence that confirms it
    std::optional<TdtConfig> tdtConfig;  // none: TdtConfig::defaultConfig()

    SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds, double leftContextSeconds,
                           double rightContextSeconds, double minContextForConfirmation, double confirmationThreshold,
                           std::optional<TdtConfig> tdtConfig);

    // 11 s chunks with 2 s of context on each side, confirming at 0.85.
    static SlidingWindowAsrConfig defaultConfig();
    // The same with 1 s hypothesis chunks, confirming at 0.80.
    static SlidingWindowAsrConfig streaming();
    // The chunk given, hypothesis chunks of min(chunk ÷ 2, 1 s) (1 s when that is
    // not a number), the default context and confirmation context.
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

    SlidingWindowAsrConfig applying(std::optional<TdtConfig> newTdtConfig) const;

    // Samples of a duration, truncated towards zero; saturated at the 64-bit
    // range (not a number gives 0).
    static int64_t samples(double seconds);
    // samples(left) + samples(chunk) + samples(right), saturated.
    int64_t windowSamples() const;
    // The recognizer's settings: the defaults with this record's decoder settings.
    ASRConfig asrConfig() const;

    // Throws SlidingWindowAsrError::invalidConfiguration when a length is not
    // a finite, non-negative number, the chunk is shorter than one sample, or
    // the window exceeds the encoder's 240000 samples.
    void validate() const;

    friend bool operator==(const SlidingWindowAsrConfig&, const SlidingWindowAsrConfig&) = default;
};

}  // namespace vokaline
