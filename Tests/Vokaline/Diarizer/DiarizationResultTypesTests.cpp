/*
 * Checks the diarizer's plain result and configuration types one at a time. PipelineTimings
 * derives totals, per-stage percentages and a bottleneck name from six stage times, and reads and
 * writes them as JSON. ChunkEmbedding and PipelineTimings decoding must fail with
 * platform::DecodingError on a missing or mistyped key. TimedSpeakerSegment gets a fresh id for
 * each object, DiarizerConfig's default constructor equals its preset, and each DiarizerError case
 * carries a fixed message. The tests share no state.
 */
#include "Platform/JSON/DecodingError.h"
#include "Platform/JSON/JsonReader.h"
#include "Vokaline/Diarizer/Core/ChunkEmbedding.h"
#include "Vokaline/Diarizer/Core/DiarizerConfig.h"
#include "Vokaline/Diarizer/Core/PipelineTimings.h"
#include "Vokaline/Diarizer/Core/TimedSpeakerSegment.h"
#include "Vokaline/Shared/DiarizerError.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <numeric>

#include <gtest/gtest.h>

using namespace vokaline;

TEST(PipelineTimings, TotalsPercentagesAndBottleneck) {
    // The six arguments are stage times. totalProcessingSeconds is their sum (1+2+3+4+5+6 = 21),
    // and totalInferenceSeconds covers only part of them (12 here). The sixth stage, at 6 s, is
    // the largest, so it names the bottleneck.
    const PipelineTimings timings(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(timings.totalInferenceSeconds, 12);
    EXPECT_EQ(timings.totalProcessingSeconds, 21);
    EXPECT_EQ(timings.bottleneckStage(), "Post Processing");
    // There is one entry per stage, each giving its share of totalProcessingSeconds in percent.
    // Segmentation is therefore 3/21·100 ≈ 14.29, and the six shares add up to 100.
    const auto percentages = timings.stagePercentages();
    ASSERT_EQ(percentages.size(), 6u);
    EXPECT_NEAR(percentages.at("Segmentation"), 3.0 / 21 * 100, 1e-12);
    EXPECT_NEAR(std::accumulate(percentages.begin(), percentages.end(), 0.0,
                                [](double sum, const auto& entry) { return sum + entry.second; }),
                100, 1e-9);

    // On ties the earlier stage wins. An all-zero set names the first stage, a NaN later stage is
    // passed over, and a NaN first stage stays the pick even though a later stage holds 9. These
    // cases give percentages only when the total is positive and not NaN.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        PipelineTimings timings;
        std::string bottleneck;
        bool hasPercentages;
    };
    const std::vector<Case> cases = {
        {PipelineTimings(0, 0, 0, 0, 0, 0), "Model Compilation", false},
        {PipelineTimings(1, 2, 5, 4, 5, 3), "Segmentation", true},          // the earlier of two equal stages
        {PipelineTimings(1, nan, 2, 0, 0, 0), "Segmentation", false},       // a NaN total has no percentages
        {PipelineTimings(nan, 3, 9, 0, 0, 0), "Model Compilation", false},  // a NaN first stage stays
        {PipelineTimings(-5, 1, 1, 1, 1, 1), "Audio Loading", false},       // a negative total
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.timings.bottleneckStage(), c.bottleneck);
        EXPECT_EQ(!c.timings.stagePercentages().empty(), c.hasPercentages) << c.bottleneck;
    }
}

// nlohmann's default object keeps its keys sorted, so items() yields them alphabetically rather
// than in constructor order.
TEST(PipelineTimings, JsonHasTheEightKeysAndKeepsStoredTotals) {
    const PipelineTimings timings(1, 2, 3, 4, 5, 6);
    const nlohmann::json json = timings.toJSON();
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"audioLoadingSeconds", "embeddingExtractionSeconds", "modelCompilationSeconds",
                                        "postProcessingSeconds", "segmentationSeconds", "speakerClusteringSeconds",
                                        "totalInferenceSeconds", "totalProcessingSeconds"}));
    EXPECT_EQ(PipelineTimings::fromJSON(json), timings);

    // fromJSON takes both totals as stored, even when they disagree with the stage sum or are
    // negative, rather than recomputing them.
    nlohmann::json disagreeing = json;
    disagreeing["totalInferenceSeconds"] = 99.5;
    disagreeing["totalProcessingSeconds"] = -1;
    const PipelineTimings read = PipelineTimings::fromJSON(disagreeing);
    EXPECT_EQ(read.totalInferenceSeconds, 99.5);
    EXPECT_EQ(read.totalProcessingSeconds, -1);

    // A stored total and a stage time are both required keys, and a string where a number belongs
    // also fails to decode.
    for (const char* key : {"totalInferenceSeconds", "modelCompilationSeconds"}) {
        nlohmann::json missing = json;
        missing.erase(key);
        EXPECT_THROW(PipelineTimings::fromJSON(missing), platform::DecodingError) << key;
    }
    nlohmann::json wrongType = json;
    wrongType["segmentationSeconds"] = "3";
    EXPECT_THROW(PipelineTimings::fromJSON(wrongType), platform::DecodingError);
}

TEST(ChunkEmbedding, JsonRoundTripsItsSevenKeysAndNeedsAllOfThem) {
    const ChunkEmbedding chunk{"S2", 4, 1, 8.0, 9.5, {0.6f, -1.2f, 3e-8f}, {0.1, -2.25}};
    const nlohmann::json json = chunk.toJSON();
    EXPECT_EQ(json.size(), 7u);
    // 0.6f widened to double is 0.6000000238…, so reading back exactly 0.6 shows that the float is
    // written in its shortest float form.
    EXPECT_EQ(json["embedding256"][0].get<double>(), 0.6);  // a float in its own shortest form
    // The value round-trips through dumped text and platform::parseJson. Removing any one of the
    // seven keys must then make decoding throw.
    EXPECT_EQ(ChunkEmbedding::fromJSON(platform::parseJson(json.dump())), chunk);
    for (const auto& [key, value] : json.items()) {
        nlohmann::json missing = json;
        missing.erase(key);
        EXPECT_THROW(ChunkEmbedding::fromJSON(missing), platform::DecodingError) << key;
    }
    nlohmann::json wrongType = json;
    // An array mixing a number and a string in a numeric field is rejected.
    wrongType["rho128"] = {1, "x"};
    EXPECT_THROW(ChunkEmbedding::fromJSON(wrongType), platform::DecodingError);
}

TEST(TimedSpeakerSegment, EachSegmentGetsItsOwnIdAndAnUnclampedDuration) {
    // Two identical constructions still get distinct ids. durationSeconds is the second time minus
    // the first with no clamping: 1.5 − 2.0 = −0.5.
    const TimedSpeakerSegment first("S1", {1, 0}, 2.0f, 1.5f, 0.9f);
    const TimedSpeakerSegment second("S1", {1, 0}, 2.0f, 1.5f, 0.9f);
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.durationSeconds(), -0.5f);
}

TEST(DiarizerConfig, DefaultsAreThePreset) {
    const DiarizerConfig config;
    EXPECT_EQ(config, DiarizerConfig::defaultPreset());
    EXPECT_EQ(config.clusteringThreshold, 0.7f);
    EXPECT_EQ(config.numClusters, -1);
    EXPECT_EQ(config.chunkDuration, 10.0f);
    EXPECT_EQ(config.chunkOverlap, 0.0f);
}

// Each factory yields a fixed what() text. processingFailed appends its detail after "Processing
// failed: " and keeps that separator even when the detail is empty.
TEST(DiarizerError, EveryCaseDescribesItself) {
    const std::vector<std::pair<DiarizerError, std::string>> cases = {
        {DiarizerError::processingFailed("boom"), "Processing failed: boom"},
        {DiarizerError::processingFailed(""), "Processing failed: "},
        {DiarizerError::notInitialized(), "Diarization system not initialized. Call initialize() first."},
        {DiarizerError::modelDownloadFailed(), "Failed to download required models."},
        {DiarizerError::modelCompilationFailed(), "Failed to compile CoreML models."},
        {DiarizerError::embeddingExtractionFailed(), "Failed to extract speaker embedding from audio."},
        {DiarizerError::invalidAudioData(), "Invalid audio data provided."},
        {DiarizerError::memoryAllocationFailed(), "Failed to allocate ANE-aligned memory."},
        {DiarizerError::invalidArrayBounds(), "Array bounds exceeded for zero-copy view."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.what(), text);
}
