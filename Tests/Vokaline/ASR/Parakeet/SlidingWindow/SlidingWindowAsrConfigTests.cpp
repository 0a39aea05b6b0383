/*
 * Tests the sliding-window recognizer's configuration: its presets, the custom factory, the window
 * length in samples, the validation messages and the text of each error kind. Validation runs
 * through config.validate(), and validationError turns the thrown SlidingWindowAsrError into its
 * message. The last test checks that creating a recognizer logs the configuration it will use, and
 * that its source and volatile transcript start at their defaults.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace vokaline;

namespace {

// Returns the validation message, or nullopt when validate() does not throw; every failure must be
// of kind invalidConfiguration.
std::optional<std::string> validationError(const SlidingWindowAsrConfig& config) {
    try {
        config.validate();
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
        return error.what();
    }
    return std::nullopt;
}

// Fixes the second argument at 1.0, and the minimum context, threshold and TDT override at 10.0 s,
// 0.85 and none, so that only the chunk and the two context lengths vary between cases.
SlidingWindowAsrConfig withLengths(double chunk, double left, double right) {
    return {chunk, 1.0, left, right, 10.0, 0.85, std::nullopt};
}

}  // namespace

TEST(SlidingWindowAsrConfig, PresetsAndDerivedValues) {
    for (const auto& preset : {SlidingWindowAsrConfig::defaultConfig(), SlidingWindowAsrConfig::streaming()}) {
        // Both presets span 2 + 11 + 2 = 15 s, which is 240000 samples and the model's full input,
        // and both pass validation.
        EXPECT_EQ(preset.windowSamples(), 240000);
        EXPECT_EQ(validationError(preset), std::nullopt);
    }
    EXPECT_EQ(SlidingWindowAsrConfig::defaultConfig(),
              SlidingWindowAsrConfig(11.0, 2.0, 2.0, 2.0, 10.0, 0.85, std::nullopt));
    EXPECT_EQ(SlidingWindowAsrConfig::streaming(),
              SlidingWindowAsrConfig(11.0, 1.0, 2.0, 2.0, 10.0, 0.80, std::nullopt));

    struct Custom {
        double chunk;
        double hypothesis;
    };
    // The hypothesis chunk is derived from the chunk length: 1.5 s gives 0.75 s, while 4.0 s and
    // NaN both give 1.0 s. The contexts, minimum context and TDT override keep their defaults, and
    // the threshold is the one passed in.
    for (const Custom& c : {Custom{1.5, 0.75}, Custom{4.0, 1.0}, Custom{NAN, 1.0}}) {
        const auto config = SlidingWindowAsrConfig::custom(c.chunk, 0.9);
        EXPECT_EQ(config.hypothesisChunkSeconds, c.hypothesis) << c.chunk;
        EXPECT_EQ(config.leftContextSeconds, 2.0);
        EXPECT_EQ(config.rightContextSeconds, 2.0);
        EXPECT_EQ(config.minContextForConfirmation, 10.0);
        EXPECT_EQ(config.confirmationThreshold, 0.9);
        EXPECT_FALSE(config.tdtConfig);
    }

    // Each length is truncated on its own before the sum.
    EXPECT_EQ(withLengths(0.00009, 0.00009, 0.00009).windowSamples(), 3);

    // Without an override, the ASR config carries the default TDT decoder; applying() swaps in the
    // given decoder and leaves the other ASR settings, such as parallelChunkConcurrency, at their
    // defaults.
    EXPECT_EQ(SlidingWindowAsrConfig::defaultConfig().asrConfig().tdtConfig, TdtConfig::defaultConfig());
    TdtConfig decoder;
    decoder.maxSymbolsPerStep = 3;
    const auto custom = SlidingWindowAsrConfig::defaultConfig().applying(decoder);
    EXPECT_EQ(custom.asrConfig().tdtConfig, decoder);
    EXPECT_EQ(custom.asrConfig().parallelChunkConcurrency, ASRConfig::defaultConfig().parallelChunkConcurrency);
}

TEST(SlidingWindowAsrConfig, ValidationNamesTheFaultyLength) {
    struct Case {
        SlidingWindowAsrConfig config;
        std::optional<std::string> error;
    };
    // Three lengths of 1e300 s give a sample count far beyond int64_t, which exercises the
    // saturating path.
    const double huge = 1e300;
    // Messages print whole values with one decimal (16.0s, -1.0, 0.0) and others as nan, inf,
    // 5e-05 or 3e+300. A 0.00005 s chunk is 0.8 samples, which truncates to zero and so fails the
    // one-sample rule, while 239999 samples is still within the 240000 limit.
    const std::vector<Case> cases = {
        {withLengths(11.0, 2.0, 2.0), std::nullopt},
        {withLengths(11.0, 2.0, 2.0 - 1.0 / 16000), std::nullopt},  // 239999 samples
        {withLengths(12.0, 2.0, 2.0),
         "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 16.0s (256000 samples) "
         "exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)"},
        {withLengths(NAN, 2.0, 2.0),
         "Invalid configuration: chunkSeconds must be a finite, non-negative number of seconds, got nan"},
        {withLengths(11.0, -1.0, 2.0),
         "Invalid configuration: leftContextSeconds must be a finite, non-negative number of seconds, got -1.0"},
        {withLengths(11.0, 2.0, INFINITY),
         "Invalid configuration: rightContextSeconds must be a finite, non-negative number of seconds, got inf"},
        {withLengths(0.00005, 2.0, 2.0),
         "Invalid configuration: chunkSeconds must give at least one sample (1/16000 s), got 5e-05"},
        {withLengths(0.0, 0.0, 0.0),
         "Invalid configuration: chunkSeconds must give at least one sample (1/16000 s), "
         "got 0.0"},
        // Lengths past the 64-bit range saturate instead of wrapping round to a small window.
        {withLengths(huge, huge, huge),
         "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 3e+300s "
         "(9223372036854775807 samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)"},
    };
    for (const Case& c : cases) EXPECT_EQ(validationError(c.config), c.error);
    // windowSamples() itself clamps to the largest int64_t instead of wrapping round.
    EXPECT_EQ(withLengths(huge, huge, huge).windowSamples(), std::numeric_limits<int64_t>::max());
}

TEST(SlidingWindowAsrError, Descriptions) {
    // Each wrapping error appends the underlying exception's what() after its own fixed prefix.
    const auto underlying = std::make_exception_ptr(std::runtime_error("disk on fire"));
    struct Case {
        SlidingWindowAsrError error;
        SlidingWindowAsrError::Kind kind;
        std::string description;
    };
    using Kind = SlidingWindowAsrError::Kind;
    const std::vector<Case> cases = {
        {SlidingWindowAsrError::streamAlreadyExists(AudioSource::system), Kind::streamAlreadyExists,
         "A stream already exists for source: system"},
        {SlidingWindowAsrError::audioBufferProcessingFailed(underlying), Kind::audioBufferProcessingFailed,
         "Audio buffer processing failed: disk on fire"},
        {SlidingWindowAsrError::audioConversionFailed(underlying), Kind::audioConversionFailed,
         "Audio conversion failed: disk on fire"},
        {SlidingWindowAsrError::modelProcessingFailed(underlying), Kind::modelProcessingFailed,
         "Model processing failed: disk on fire"},
        {SlidingWindowAsrError::invalidConfiguration("bad"), Kind::invalidConfiguration, "Invalid configuration: bad"},
        {SlidingWindowAsrError::modelsNotLoaded(), Kind::modelsNotLoaded, "ASR models have not been loaded"},
        {SlidingWindowAsrError::bufferOverflow(), Kind::bufferOverflow, "Audio buffer overflow occurred"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(std::string(c.error.what()), c.description);
    }
    // caseName gives the lower-case source name, the same text used in the streamAlreadyExists
    // message.
    EXPECT_EQ(caseName(AudioSource::microphone), "microphone");
}

TEST(SlidingWindowAsrConfig, TheRecognizerLogsItsConfigurationWhenMade) {
    platform::ScopedSystemLogRecorder log;
    // Creating a recognizer with the default configuration logs its chunk and context lengths in
    // seconds with one decimal. Before any stream starts, the source is microphone and the
    // volatile transcript is empty.
    const auto recognizer = SlidingWindowAsrManager::create();
    EXPECT_TRUE(log->contains("Initialized SlidingWindowAsrManager with config: chunk=11.0s left=2.0s right=2.0s"));
    EXPECT_EQ(recognizer->source(), AudioSource::microphone);
    EXPECT_EQ(recognizer->volatileTranscript(), "");
}
