/*
 * Tests OfflineDiarizerConfig: the sample counts derived from its segmentation settings, and the
 * two flat routes (setters and the flat initializer) into its nested groups. It also checks how
 * withSpeakers trades bounds for an exact count, and the validation messages and error kinds. Each
 * validation case starts from a fresh default config and applies one change. It then expects
 * either no exception or an OfflineDiarizationError whose full text and kind match.
 */
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerConfig.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

using namespace vokaline;
using DiarizationErrorKind = OfflineDiarizationError::Kind;

TEST(OfflineDiarizerConfig, DefaultPresetValidatesAndSizesItsWindows) {
    const OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultPreset();
    EXPECT_NO_THROW(config.validate());
    // The preset's step is 32000 / 160000, a fifth of its window.
    EXPECT_EQ(config.samplesPerWindow(), 160000);
    EXPECT_EQ(config.samplesPerStep(), 32000);
    EXPECT_FALSE(config.exportOptions.embeddingsPath.has_value());
    EXPECT_FALSE(config.exposeChunkEmbeddings);
    EXPECT_EQ(config.embedding.skipStrategy, OfflineDiarizerConfig::EmbeddingSkipStrategy::none());

    struct Case {
        double window;
        int64_t rate;
        double stepRatio;
        int64_t samplesPerWindow;
        int64_t samplesPerStep;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // samplesPerWindow is duration × rate truncated toward zero: 0.99999 s at 1 Hz gives 0, NaN
    // gives 0, infinity saturates to INT64_MAX and −1e30 to INT64_MIN. samplesPerStep follows the
    // window count times the ratio, 160000 × 0.1 = 16000, but never drops below 1, so 160000 ×
    // 1e-9 gives 1.
    const std::vector<Case> cases = {
        {10.0, 16000, 0.1, 160000, 16000},
        {10.0, 16000, 1e-9, 160000, 1},  // below one sample
        {0.99999, 1, 0.5, 0, 1},         // truncated toward zero
        {std::numeric_limits<double>::infinity(), 16000, 1.0, INT64_MAX, INT64_MAX},
        {nan, 16000, 0.2, 0, 1},
        {-1e30, 16000, 0.2, INT64_MIN, 1},
    };
    for (const Case& c : cases) {
        OfflineDiarizerConfig sized;
        sized.segmentation.windowDurationSeconds = c.window;
        sized.segmentation.sampleRate = c.rate;
        sized.segmentation.stepRatio = c.stepRatio;
        EXPECT_EQ(sized.samplesPerWindow(), c.samplesPerWindow) << c.window;
        EXPECT_EQ(sized.samplesPerStep(), c.samplesPerStep) << c.window << " " << c.stepRatio;
    }
}

// Each setter writes one nested field, and the whole segmentation group is then compared at once.
TEST(OfflineDiarizerConfig, FlatAccessorsAndInitializerReachTheNestedFields) {
    OfflineDiarizerConfig config;
    config.setWindowDuration(5);
    config.setSampleRate(8000);
    config.setSegmentationStepRatio(0.5);
    config.setSegmentationMinDurationOn(0.25);
    config.setSegmentationMinDurationOff(0.75);
    config.setSpeechOnsetThreshold(0.7f);
    config.setSpeechOffsetThreshold(0.3f);
    config.setEmbeddingBatchSize(4);
    config.setEmbeddingExcludeOverlap(false);
    config.setMinSegmentDuration(2);
    config.setEmbeddingSkipStrategy(OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f));
    config.setClusteringThreshold(0.5);
    config.setFa(0.1);
    config.setFb(0.9);
    config.setMaxVBxIterations(7);
    config.setConvergenceTolerance(0.01);
    config.setMinGapDuration(0.3);
    config.setExclusiveSegments(false);
    config.setEmbeddingExportPath("/tmp/e.json");

    // The aggregate order, read from the setters above, is window duration, sample rate, minimum
    // on, minimum off, step ratio, then the onset and offset thresholds.
    const OfflineDiarizerConfig::Segmentation segmentation{5, 8000, 0.25, 0.75, 0.5, 0.7f, 0.3f};
    EXPECT_EQ(config.segmentation, segmentation);
    EXPECT_EQ(config.embedding.batchSize, 4);
    EXPECT_FALSE(config.embedding.excludeOverlap);
    EXPECT_EQ(config.embedding.minSegmentDurationSeconds, 2);
    EXPECT_EQ(config.embedding.skipStrategy.maskSimilarityThreshold(), 0.9f);
    EXPECT_EQ(config.clustering.threshold, 0.5);
    EXPECT_EQ(config.clustering.warmStartFa, 0.1);
    EXPECT_EQ(config.clustering.warmStartFb, 0.9);
    EXPECT_EQ(config.vbx.maxIterations, 7);
    EXPECT_EQ(config.vbx.convergenceTolerance, 0.01);
    EXPECT_EQ(config.postProcessing.minGapDurationSeconds, 0.3);
    EXPECT_FALSE(config.postProcessing.exclusiveSegments);
    EXPECT_EQ(config.exportOptions.embeddingsPath, "/tmp/e.json");

    // The flat initializer fills the same fields, with no speaker counts.
    const OfflineDiarizerConfig flat = OfflineDiarizerConfig::flat({
        .clusteringThreshold = 0.5,
        .Fa = 0.1,
        .Fb = 0.9,
        .windowDuration = 5,
        .sampleRate = 8000,
        .segmentationStepRatio = 0.5,
        .embeddingBatchSize = 4,
        .embeddingExcludeOverlap = false,
        .embeddingSkipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f),
        .minSegmentDuration = 2,
        .minGapDuration = 0.3,
        .exclusiveSegments = false,
        .speechOnsetThreshold = 0.7f,
        .speechOffsetThreshold = 0.3f,
        .segmentationMinDurationOn = 0.25,
        .segmentationMinDurationOff = 0.75,
        .maxVBxIterations = 7,
        .convergenceTolerance = 0.01,
        .embeddingExportPath = "/tmp/e.json",
    });
    EXPECT_EQ(flat, config);
    EXPECT_FALSE(flat.clustering.minSpeakers || flat.clustering.maxSpeakers || flat.clustering.numSpeakers);
    EXPECT_FALSE(flat.exposeChunkEmbeddings);
    // An empty flat initializer gives the preset, so every flat field left out keeps its preset
    // value.
    EXPECT_EQ(OfflineDiarizerConfig::flat({}), OfflineDiarizerConfig::defaultPreset());
}

// withSpeakers returns a changed copy. Two arguments set the minimum and maximum and clear the
// exact count, and a nullopt maximum stays unset. One argument sets the exact count and clears
// both bounds.
TEST(OfflineDiarizerConfig, WithSpeakersSetsEitherTheBoundsOrTheExactCount) {
    const OfflineDiarizerConfig bounded = OfflineDiarizerConfig().withSpeakers(2, 5);
    const OfflineDiarizerConfig exact = bounded.withSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers.has_value());
    EXPECT_FALSE(exact.clustering.maxSpeakers.has_value());
    const OfflineDiarizerConfig relaxed = exact.withSpeakers(2, std::nullopt);
    EXPECT_EQ(relaxed.clustering.minSpeakers, 2);
    EXPECT_FALSE(relaxed.clustering.maxSpeakers.has_value());
    EXPECT_FALSE(relaxed.clustering.numSpeakers.has_value());
    EXPECT_EQ(bounded.clustering.maxSpeakers, 5);  // the original is a value, untouched
}

// The traced bounds are: threshold in (0, √2] with √2 itself passing, step ratio in (0, 1], and
// window × rate below 2^31 samples. The batch size must be 1 to 32, reported as invalidBatchSize.
// The onset must lie within [0, 1] and the offset within [0, onset], equality allowed. NaN fails
// every positivity and non-negativity rule shown.
TEST(OfflineDiarizerConfig, ValidationReportsTheFirstFailingRule) {
    using Change = std::function<void(OfflineDiarizerConfig&)>;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string configuration = "Invalid configuration: ";
    // Doubles in messages print with at least one decimal, so 0 prints as "0.0", and non-finite
    // values print as "nan" or "inf". The Fa/Fb message shows both values, so the defaults 0.07
    // and 0.8 appear in it.
    const std::string thresholdRule = configuration + "clustering.threshold must be within (0, sqrt(2)], got ";
    struct Case {
        const char* name;
        Change change;
        std::optional<std::string> description;  // none: passes
        DiarizationErrorKind kind = DiarizationErrorKind::invalidConfiguration;
    };
    const std::vector<Case> cases = {
        {"threshold √2", [](auto& c) { c.clustering.threshold = 1.4142135623730951; }, std::nullopt},
        {"threshold 0", [](auto& c) { c.clustering.threshold = 0; }, thresholdRule + "0.0"},
        {"threshold -0.2", [](auto& c) { c.clustering.threshold = -0.2; }, thresholdRule + "-0.2"},
        {"threshold 1.5", [](auto& c) { c.clustering.threshold = 1.5; }, thresholdRule + "1.5"},
        {"threshold NaN", [&](auto& c) { c.clustering.threshold = nan; }, thresholdRule + "nan"},
        {"Fa 0", [](auto& c) { c.clustering.warmStartFa = 0; },
         configuration + "clustering warm-start Fa/Fb must be positive (Fa=0.0, Fb=0.8)"},
        {"Fb NaN", [&](auto& c) { c.clustering.warmStartFb = nan; },
         configuration + "clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=nan)"},
        {"window 0", [](auto& c) { c.segmentation.windowDurationSeconds = 0; },
         configuration + "segmentation.windowDurationSeconds must be positive, got 0.0"},
        {"sample rate 0", [](auto& c) { c.segmentation.sampleRate = 0; },
         configuration + "sampleRate must be positive"},
        {"step ratio 1", [](auto& c) { c.segmentation.stepRatio = 1; }, std::nullopt},
        {"step ratio 0", [](auto& c) { c.segmentation.stepRatio = 0; },
         configuration + "segmentation.stepRatio must be within (0, 1], got 0.0"},
        {"infinite window", [](auto& c) { c.segmentation.windowDurationSeconds = INFINITY; },
         configuration + "segmentation.windowDurationSeconds × sampleRate must be below 2147483648 samples, got inf"},
        {"window just below 2^31 samples",
         [](auto& c) {
             // 2147483647 s at 1 Hz is one sample short of 2^31 and passes.
             c.segmentation.windowDurationSeconds = 2147483647.0;
             c.segmentation.sampleRate = 1;
         },
         std::nullopt},
        {"window of 2^31 samples",
         [](auto& c) {
             // Exactly 2^31 samples fails, so the window rule is a strict upper bound.
             c.segmentation.windowDurationSeconds = 2147483648.0;
             c.segmentation.sampleRate = 1;
         },
         configuration +
             "segmentation.windowDurationSeconds × sampleRate must be below 2147483648 samples, got 2147483648.0"},
        {"batch 32", [](auto& c) { c.embedding.batchSize = 32; }, std::nullopt},
        {"batch 33", [](auto& c) { c.embedding.batchSize = 33; },
         "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits", DiarizationErrorKind::invalidBatchSize},
        {"batch 0", [](auto& c) { c.embedding.batchSize = 0; }, "Invalid batch size: embeddingBatchSize must be > 0",
         DiarizationErrorKind::invalidBatchSize},
        {"threshold before batch",
         [](auto& c) {
             // Both the threshold and the batch size are invalid, and the threshold message wins,
             // so the threshold is checked first.
             c.clustering.threshold = 1.5;
             c.embedding.batchSize = 99;
         },
         thresholdRule + "1.5"},
        {"iterations 0", [](auto& c) { c.vbx.maxIterations = 0; },
         configuration + "maxVBxIterations must be > 0, got 0"},
        {"tolerance 0", [](auto& c) { c.vbx.convergenceTolerance = 0; },
         configuration + "convergenceTolerance must be positive"},
        {"min segment -1", [](auto& c) { c.embedding.minSegmentDurationSeconds = -1; },
         configuration + "embedding.minSegmentDuration must be >= 0"},
        {"min gap NaN", [&](auto& c) { c.postProcessing.minGapDurationSeconds = nan; },
         configuration + "minGapDuration must be >= 0"},
        {"min on -1", [](auto& c) { c.segmentation.minDurationOn = -1; },
         configuration + "segmentation.minDurationOn must be >= 0"},
        {"min off -1", [](auto& c) { c.segmentation.minDurationOff = -1; },
         configuration + "segmentation.minDurationOff must be >= 0"},
        {"onset 1.2 before the offset",
         [](auto& c) {
             // The onset is checked before the offset, so the out-of-range offset of −1 goes
             // unreported.
             c.segmentation.speechOnsetThreshold = 1.2f;
             c.segmentation.speechOffsetThreshold = -1;
         },
         configuration + "speechOnsetThreshold must be within [0, 1], got 1.2"},
        {"offset equal to onset",
         [](auto& c) {
             // Equal onset and offset pass because the offset's range is closed at the onset.
             c.segmentation.speechOnsetThreshold = 0.6f;
             c.segmentation.speechOffsetThreshold = 0.6f;
         },
         std::nullopt},
        {"offset above onset", [](auto& c) { c.segmentation.speechOffsetThreshold = 0.6f; },
         configuration + "speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
    };
    for (const Case& c : cases) {
        OfflineDiarizerConfig config;
        c.change(config);
        if (!c.description) {
            EXPECT_NO_THROW(config.validate()) << c.name;
            continue;
        }
        // Any exception other than OfflineDiarizationError escapes the catch and fails the test. A
        // validate that returns normally reaches ADD_FAILURE.
        try {
            config.validate();
            ADD_FAILURE() << c.name << " passed";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.what(), *c.description) << c.name;
            EXPECT_EQ(error.kind(), c.kind) << c.name;
        }
    }
}

// Each factory prefixes its detail with a fixed phrase. processingFailed with an empty detail
// keeps the space after the colon, and noSpeechDetected takes no detail.
TEST(OfflineDiarizationError, EveryCaseDescribesItself) {
    const std::vector<std::pair<OfflineDiarizationError, std::string>> cases = {
        {OfflineDiarizationError::modelNotLoaded("Segmentation"), "Model not loaded: Segmentation"},
        {OfflineDiarizationError::invalidConfiguration("x"), "Invalid configuration: x"},
        {OfflineDiarizationError::invalidBatchSize("y"), "Invalid batch size: y"},
        {OfflineDiarizationError::processingFailed(""), "Processing failed: "},
        {OfflineDiarizationError::exportFailed("disk full"), "Failed to export data: disk full"},
        {OfflineDiarizationError::noSpeechDetected(), "No speech detected in audio"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.what(), text);
}
