/*
 * Pins down SortformerConfig: the field values of each preset and what they derive, how the make()
 * initializer clamps inconsistent inputs, which field validate() reports and with what text, and
 * the exact descriptions of SortformerError. The configurationFailure helper turns validate() into
 * a string, so each case compares one message. Every validate case starts from the fastV2_1 preset
 * with a single field changed.
 */
#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"
#include "Vokaline/Diarizer/Sortformer/SortformerError.h"
#include "Vokaline/Hub/Catalogue/SortformerVariant.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using ModelNames::Sortformer::Variant;

namespace {

// Returns the thrown message, or "valid" when validate() returns normally. A SortformerError of
// another kind still returns its message but fails the kind check, and any other exception type
// escapes the test.
std::string configurationFailure(const SortformerConfig& config) {
    try {
        config.validate();
    } catch (const SortformerError& error) {
        EXPECT_EQ(error.kind(), SortformerError::Kind::configurationError);
        return error.what();
    }
    return "valid";
}

}  // namespace

TEST(SortformerConfig, PresetsMatchTheirTableAndValidate) {
    struct Row {
        const SortformerConfig& config;
        Variant variant;
        int chunkLen, left, right, fifoLen, spkcacheLen, period, silence;
        int64_t chunkMelFrames, coreFrames;
    };
    // The derived columns match (chunkLen + left + right) × 8 for chunkMelFrames, e.g. (6 + 1 + 7)
    // × 8 = 112 and (340 + 1 + 40) × 8 = 3048. They match chunkLen × 8 for coreFrames, 48 or 2720.
    const std::vector<Row> rows = {
        {SortformerConfig::defaultPreset(), Variant::fastV2_1, 6, 1, 7, 40, 188, 31, 3, 112, 48},
        {SortformerConfig::fastV2(), Variant::fastV2, 6, 1, 7, 40, 188, 31, 3, 112, 48},
        {SortformerConfig::fastV2_1(), Variant::fastV2_1, 6, 1, 7, 40, 188, 31, 3, 112, 48},
        {SortformerConfig::balancedV2(), Variant::balancedV2, 6, 1, 7, 188, 188, 144, 3, 112, 48},
        {SortformerConfig::balancedV2_1(), Variant::balancedV2_1, 6, 1, 7, 188, 188, 144, 3, 112, 48},
        {SortformerConfig::highContextV2(), Variant::highContextV2, 340, 1, 40, 40, 188, 340, 3, 3048, 2720},
        {SortformerConfig::highContextV2_1(), Variant::highContextV2_1, 340, 1, 40, 40, 188, 340, 3, 3048, 2720},
    };
    const SortformerConfig defaults;
    for (const Row& row : rows) {
        SCOPED_TRACE(ModelNames::Sortformer::name(row.variant));
        const SortformerConfig& c = row.config;
        EXPECT_EQ(c.modelVariant, row.variant);
        EXPECT_EQ(c.chunkLen, row.chunkLen);
        EXPECT_EQ(c.chunkLeftContext, row.left);
        EXPECT_EQ(c.chunkRightContext, row.right);
        EXPECT_EQ(c.fifoLen, row.fifoLen);
        EXPECT_EQ(c.spkcacheLen, row.spkcacheLen);
        EXPECT_EQ(c.spkcacheUpdatePeriod, row.period);
        EXPECT_EQ(c.spkcacheSilFramesPerSpk, row.silence);
        EXPECT_EQ(c.chunkMelFrames(), row.chunkMelFrames);
        EXPECT_EQ(c.coreFrames(), row.coreFrames);
        // 0.08 s per model frame matches the fixed subsamplingFactor 8 × melStride 160 /
        // sampleRate 16000.
        EXPECT_EQ(c.frameDurationSeconds(), 0.08f);
        // The fields not in the table keep their declared defaults.
        SortformerConfig rest = c;
        // The presets differ only in variant, chunkLen, right context, FIFO length and update
        // period. Copying the defaults back into those leaves a config that must equal the default
        // in every other field, including left context, cache length and silence frames.
        rest.modelVariant.reset();
        rest.chunkLen = defaults.chunkLen;
        rest.chunkRightContext = defaults.chunkRightContext;
        rest.fifoLen = defaults.fifoLen;
        rest.spkcacheUpdatePeriod = defaults.spkcacheUpdatePeriod;
        EXPECT_EQ(rest, defaults);
        EXPECT_NO_THROW(c.validate());
        // Compatibility is also checked from the variant side, so each preset fits the model
        // variant it names.
        EXPECT_TRUE(ModelNames::Sortformer::isCompatible(row.variant, c));
    }
    EXPECT_EQ(SortformerConfig::defaultPreset(), SortformerConfig::fastV2_1());
    EXPECT_NE(SortformerConfig::fastV2(), SortformerConfig::fastV2_1());
    // fastV2 and fastV2_1 share every table value and differ only in variant, so they are unequal
    // yet compatible. A different FIFO length and period, or a different chunking, makes two
    // configs incompatible.
    EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::balancedV2()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::highContextV2()));
    EXPECT_FALSE(ModelNames::Sortformer::isCompatible(Variant::fastV2, SortformerConfig::balancedV2_1()));
}

TEST(SortformerConfig, InitializerClampsInOrder) {
    struct Case {
        const char* name;
        int chunkLen, fifoLen, spkcacheLen, period, silence;
        int expectedChunkLen, expectedSpkcacheLen, expectedPeriod;
    };
    const int most = std::numeric_limits<int>::max();
    // The rows fit these rules. chunkLen is raised to at least 1. spkcacheLen is raised to at
    // least numSpeakers × (silence + 1), e.g. 4 × 101 = 404. The update period is held between
    // chunkLen and fifoLen + chunkLen, e.g. 500 becomes 40 + 6 = 46 and 2 becomes 6. Sums that
    // would overflow int saturate at its maximum.
    const std::vector<Case> cases = {
        {"empty chunk", 0, 40, 188, 31, 3, 1, 188, 31},
        {"many silence frames", 6, 40, 188, 31, 100, 6, 404, 31},
        {"period above the FIFO", 6, 40, 188, 500, 3, 6, 188, 46},
        {"period below a chunk", 6, 40, 188, 2, 3, 6, 188, 6},
        {"high context", 340, 40, 188, 340, 3, 340, 188, 340},
        {"period after the chunk clamp", -5, 40, 188, 0, 3, 1, 188, 1},
        {"saturated cache", 6, 40, 188, 31, most, 6, most, 31},
        {"saturated period limit", most, most, 188, most, 3, most, 188, most},
    };
    // The chunk clamp comes first: in the -5 row the period's lower bound is the already clamped
    // chunkLen 1, which lifts a period of 0 to 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Besides the varied fields, every case passes left context 1, right context 7 and a
        // silence threshold of 0.2.
        const auto config = SortformerConfig::make(Variant::fastV2, c.chunkLen, 1, 7, c.fifoLen, c.spkcacheLen,
                                                   c.period, 0.2f, c.silence);
        EXPECT_EQ(config.chunkLen, c.expectedChunkLen);
        EXPECT_EQ(config.spkcacheLen, c.expectedSpkcacheLen);
        EXPECT_EQ(config.spkcacheUpdatePeriod, c.expectedPeriod);
    }

    // Every settable field lands where it belongs, the fixed ones at their values.
    const auto config =
        SortformerConfig::make(std::nullopt, 7, 2, 3, 50, 200, 40, 0.3f, 4, 0.2f, 0.1f, 0.7f, 1.4f, 0.6f, true);
    // make takes its arguments in this field order, from variant through debugMode. These values
    // are already consistent (period 40 lies between 7 and 57, and cache 200 is at least 4 × 5),
    // so none is clamped.
    SortformerConfig expected;
    expected.chunkLen = 7;
    expected.chunkLeftContext = 2;
    expected.chunkRightContext = 3;
    expected.fifoLen = 50;
    expected.spkcacheLen = 200;
    expected.spkcacheUpdatePeriod = 40;
    expected.silenceThreshold = 0.3f;
    expected.spkcacheSilFramesPerSpk = 4;
    expected.predScoreThreshold = 0.2f;
    expected.scoresBoostLatest = 0.1f;
    expected.strongBoostRate = 0.7f;
    expected.weakBoostRate = 1.4f;
    expected.minPosScoresRate = 0.6f;
    expected.debugMode = true;
    EXPECT_EQ(config, expected);

    // A later assignment is stored as it is.
    auto assigned = SortformerConfig::fastV2_1();
    // Plain assignment skips the initializer's clamping, so an empty chunk is kept and coreFrames
    // drops to 0 × 8 = 0; validate() is what rejects it.
    assigned.chunkLen = 0;
    EXPECT_EQ(assigned.chunkLen, 0);
    EXPECT_EQ(assigned.coreFrames(), 0);
}

TEST(SortformerConfig, ValidateNamesTheFirstUnusableField) {
    struct Case {
        void (*change)(SortformerConfig&);
        std::string expected;
    };
    // Each case changes one field, so the message must name that field and print the bad value.
    // Fields such as numSpeakers, sampleRate and the mel settings accept a single value, and a NaN
    // threshold fails the at-most-1 check too. The index bound counts all speakers' cache, FIFO,
    // chunk and silence frames: 4 × (25000 + 40 + 6 + 3) = 100196. With fifoLen at int's maximum
    // it is 4 × (188 + 2147483647 + 6 + 3) = 8589935376, a product reported without int overflow.
    const std::vector<Case> cases = {
        {[](SortformerConfig& c) { c.chunkLeftContext = -1; },
         "Configuration error: chunkLeftContext must be at least 0, got -1"},
        {[](SortformerConfig& c) { c.chunkRightContext = -2; },
         "Configuration error: chunkRightContext must be at least 0, got -2"},
        {[](SortformerConfig& c) { c.chunkLen = 0; }, "Configuration error: chunkLen must be at least 1, got 0"},
        {[](SortformerConfig& c) { c.fifoLen = -1; }, "Configuration error: fifoLen must be at least 0, got -1"},
        {[](SortformerConfig& c) { c.spkcacheLen = 0; }, "Configuration error: spkcacheLen must be at least 1, got 0"},
        {[](SortformerConfig& c) { c.spkcacheUpdatePeriod = 0; },
         "Configuration error: spkcacheUpdatePeriod must be at least 1, got 0"},
        {[](SortformerConfig& c) { c.spkcacheSilFramesPerSpk = -1; },
         "Configuration error: spkcacheSilFramesPerSpk must be at least 0, got -1"},
        {[](SortformerConfig& c) { c.numSpeakers = 5; }, "Configuration error: numSpeakers must be 4, got 5"},
        {[](SortformerConfig& c) { c.preEncoderDims = 0; }, "Configuration error: preEncoderDims must be 512, got 0"},
        {[](SortformerConfig& c) { c.subsamplingFactor = 4; },
         "Configuration error: subsamplingFactor must be 8, got 4"},
        {[](SortformerConfig& c) { c.sampleRate = 8000; }, "Configuration error: sampleRate must be 16000, got 8000"},
        {[](SortformerConfig& c) { c.melWindow = 512; }, "Configuration error: melWindow must be 400, got 512"},
        {[](SortformerConfig& c) { c.melStride = 80; }, "Configuration error: melStride must be 160, got 80"},
        {[](SortformerConfig& c) { c.melFeatures = 80; }, "Configuration error: melFeatures must be 128, got 80"},
        {[](SortformerConfig& c) { c.maxIndex = 10; }, "Configuration error: maxIndex must be 99999, got 10"},
        {[](SortformerConfig& c) { c.predScoreThreshold = 1.5f; },
         "Configuration error: predScoreThreshold must be at most 1, got 1.5"},
        {[](SortformerConfig& c) { c.predScoreThreshold = std::numeric_limits<float>::quiet_NaN(); },
         "Configuration error: predScoreThreshold must be at most 1, got nan"},
        {[](SortformerConfig& c) { c.spkcacheLen = 25000; },
         "Configuration error: numSpeakers × (spkcacheLen + fifoLen + chunkLen + spkcacheSilFramesPerSpk) must be "
         "below maxIndex 99999, got 100196"},
        {[](SortformerConfig& c) { c.fifoLen = std::numeric_limits<int>::max(); },
         "Configuration error: numSpeakers × (spkcacheLen + fifoLen + chunkLen + spkcacheSilFramesPerSpk) must be "
         "below maxIndex 99999, got 8589935376"},
    };
    for (const Case& c : cases) {
        // Starting each case from a fresh preset keeps every other field valid, so the reported
        // field is the changed one.
        SortformerConfig config = SortformerConfig::fastV2_1();
        c.change(config);
        EXPECT_EQ(configurationFailure(config), c.expected);
    }

    // The edges that still work.
    SortformerConfig edge = SortformerConfig::fastV2_1();
    // Zero contexts, an empty FIFO, no silence frames and a threshold of exactly 1 all pass, so
    // those bounds are inclusive.
    edge.chunkLeftContext = 0;
    edge.chunkRightContext = 0;
    edge.fifoLen = 0;
    edge.spkcacheSilFramesPerSpk = 0;
    edge.predScoreThreshold = 1.0f;
    edge.spkcacheLen = 99999 / 4 - 6;  // 4 × (24993 + 6) = 99996
    // The index bound is strict but 99996 still lies below 99999.
    EXPECT_EQ(configurationFailure(edge), "valid");
}

// what() joins a fixed prefix per kind with the detail, even an empty one. message() returns the
// detail alone, and the two errors without arguments carry complete sentences.
TEST(SortformerError, DescriptionsAreExact) {
    const std::vector<std::pair<SortformerError, std::string>> cases = {
        {SortformerError::modelLoadFailed("x"), "Failed to load Sortformer model: x"},
        {SortformerError::preprocessorFailed("x"), "Preprocessor failed: x"},
        {SortformerError::inferenceFailed("x"), "Inference failed: x"},
        {SortformerError::inferenceFailed(""), "Inference failed: "},
        {SortformerError::invalidState("x"), "Invalid state: x"},
        {SortformerError::configurationError("x"), "Configuration error: x"},
        {SortformerError::insufficientChunkLength("x"), "Insufficient chunk length: x"},
        {SortformerError::insufficientPredsLength("x"), "Insufficient preds length: x"},
        {SortformerError::notInitialized(), "Sortformer diarizer not initialized. Call initialize() first."},
        {SortformerError::invalidAudioData(), "Invalid audio data provided."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(std::string(error.what()), text);
    EXPECT_EQ(SortformerError::inferenceFailed("x").message(), "x");
    EXPECT_EQ(SortformerError::invalidAudioData().kind(), SortformerError::Kind::invalidAudioData);
}
