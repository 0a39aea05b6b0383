/*
 * Turns the flat parameter record into the nested configuration and derives copies that carry
 * speaker-count constraints. validate() checks every field against its allowed range and is the
 * gate run before each diarization. The sample-count helpers turn window and step durations into
 * samples. They saturate instead of overflowing, so they return a defined value even on a
 * configuration that was never validated.
 */
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerConfig.h"

#include "Platform/Audio/AudioFormat.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"

#include <cmath>
#include <limits>

namespace vokaline {

namespace {

// Truncation toward zero that never leaves the 64-bit range: NaN gives 0.
int64_t truncatedSamples(double value) {
    if (std::isnan(value)) return 0;
    // The bound is 2^63 as a double. Casting a value at or beyond it to int64_t is undefined, so
    // such values clamp instead; for example, 1e19 gives INT64_MAX.
    if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Exclusive upper bound on windowDurationSeconds × sampleRate, enforced by validate().
constexpr double kWindowSampleLimit = 2147483648.0;

}  // namespace

OfflineDiarizerConfig OfflineDiarizerConfig::flat(const FlatParameters& p) {
    OfflineDiarizerConfig config;
    config.segmentation = {
        p.windowDuration,        p.sampleRate,           p.segmentationMinDurationOn, p.segmentationMinDurationOff,
        p.segmentationStepRatio, p.speechOnsetThreshold, p.speechOffsetThreshold};
    config.embedding = {p.embeddingBatchSize, p.embeddingExcludeOverlap, p.minSegmentDuration, p.embeddingSkipStrategy};
    // The three speaker-count fields start empty; withSpeakers sets them afterwards.
    config.clustering = {p.clusteringThreshold, p.Fa, p.Fb, std::nullopt, std::nullopt, std::nullopt};
    config.vbx = {p.maxVBxIterations, p.convergenceTolerance};
    config.postProcessing = {p.minGapDuration, p.exclusiveSegments};
    config.exportOptions = {p.embeddingExportPath};
    config.exposeChunkEmbeddings = false;
    return config;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<int64_t> min,
                                                          std::optional<int64_t> max) const {
    OfflineDiarizerConfig copy = *this;
    // The bounds and the exact count are kept mutually exclusive: each overload clears the other
    // form, so a later call fully replaces an earlier one.
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    copy.clustering.numSpeakers.reset();
    return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(int64_t exactly) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.numSpeakers = exactly;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

void OfflineDiarizerConfig::validate() const {
    using platform::doubleText;
    using Error = OfflineDiarizationError;
    // Every rule is written so that NaN fails it.
    const double threshold = clustering.threshold;
    // Checks run in a fixed order and the first one that fails decides which error a configuration
    // with several bad fields reports.
    if (!(threshold > 0 && threshold <= 1.4142135623730951))
        throw Error::invalidConfiguration("clustering.threshold must be within (0, sqrt(2)], got " +
                                          doubleText(threshold));
    if (!(clustering.warmStartFa > 0 && clustering.warmStartFb > 0))
        throw Error::invalidConfiguration(
            "clustering warm-start Fa/Fb must be positive (Fa=" + doubleText(clustering.warmStartFa) +
            ", Fb=" + doubleText(clustering.warmStartFb) + ")");
    if (!(segmentation.windowDurationSeconds > 0))
        throw Error::invalidConfiguration("segmentation.windowDurationSeconds must be positive, got " +
                                          doubleText(segmentation.windowDurationSeconds));
    // sampleRate is an integer, so >= 1 is the positivity test.
    if (!(segmentation.sampleRate >= 1)) throw Error::invalidConfiguration("sampleRate must be positive");
    if (!(segmentation.stepRatio > 0 && segmentation.stepRatio <= 1))
        throw Error::invalidConfiguration("segmentation.stepRatio must be within (0, 1], got " +
                                          doubleText(segmentation.stepRatio));
    // The window in samples must stay a small integer for the stages' buffers.
    const double windowSamples = segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate);
    // Example: a 10 s window at 16000 Hz is 160000 samples. A 3600 s window at 48000 Hz is
    // 172800000 samples and still passes.
    if (!(windowSamples < kWindowSampleLimit))
        throw Error::invalidConfiguration(
            "segmentation.windowDurationSeconds × sampleRate must be below 2147483648 samples, got " +
            doubleText(windowSamples));
    // Batch-size failures use their own kind, invalidBatchSize, unlike every other rule here,
    // which reports invalidConfiguration.
    if (!(embedding.batchSize >= 1)) throw Error::invalidBatchSize("embeddingBatchSize must be > 0");
    if (!(embedding.batchSize <= 32))
        throw Error::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    if (!(vbx.maxIterations >= 1))
        throw Error::invalidConfiguration("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    if (!(vbx.convergenceTolerance > 0)) throw Error::invalidConfiguration("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0))
        throw Error::invalidConfiguration("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0)) throw Error::invalidConfiguration("minGapDuration must be >= 0");
    if (!(segmentation.minDurationOn >= 0))
        throw Error::invalidConfiguration("segmentation.minDurationOn must be >= 0");
    if (!(segmentation.minDurationOff >= 0))
        throw Error::invalidConfiguration("segmentation.minDurationOff must be >= 0");
    const float onset = segmentation.speechOnsetThreshold;
    const float offset = segmentation.speechOffsetThreshold;
    if (!(onset >= 0 && onset <= 1))
        throw Error::invalidConfiguration("speechOnsetThreshold must be within [0, 1], got " + doubleText(onset));
    // The offset may equal the onset, as the 0.5/0.5 defaults do, but may not exceed it. Because
    // onset is already checked to lie in [0, 1], this also bounds the offset.
    if (!(offset >= 0 && offset <= onset))
        throw Error::invalidConfiguration("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                                          doubleText(offset));
}

int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    return truncatedSamples(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate));
}

int64_t OfflineDiarizerConfig::samplesPerStep() const {
    // Example: the default stepRatio 0.2 × 160000 window samples gives 32000. A zero-sample window
    // or a tiny ratio truncates to 0, which is raised to 1, so callers that divide by the step
    // never divide by zero.
    const int64_t step = truncatedSamples(segmentation.stepRatio * static_cast<double>(samplesPerWindow()));
    return step < 1 ? 1 : step;
}

}  // namespace vokaline
