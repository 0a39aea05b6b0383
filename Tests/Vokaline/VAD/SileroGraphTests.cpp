// The detector on a bare graph of the published Silero file's interface: eight
// steps per chunk, the greatest probability, the last step's state, and the
// graphs of other interfaces it refuses. The scripted graph's probability is
// its step's first sample, and its state counts steps.
#include "VadTestSupport.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/VAD/SileroVadGraph.h"
#include "Vokaline/VAD/VadError.h"
#include "Vokaline/VAD/VadManager.h"

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::vadFixture;

namespace {

VadManager scriptedGraphDetector() {
    return VadManager(VadConfig::defaultConfig(), SileroVadGraph::load(vadFixture("ScriptedSileroGraph.onnx")));
}

std::vector<float> filled(size_t count, float value) { return std::vector<float>(count, value); }

}  // namespace

// Step k starts at sample 512k of the chunk with its context in front, so the
// steps' first samples are the context's first, then chunk samples 448, 960,
// … 3520; the chunk's probability is the greatest of them.
TEST(SileroGraph, AChunkIsEightStepsTheGreatestProbabilityAndTheLastState) {
    struct Case {
        const char* name;
        float contextFirst;
        std::vector<std::pair<size_t, float>> marks;  // chunk sample, value
        float probability;
    };
    const Case cases[] = {
        {"the fourth step's first sample", 0.2f, {{3 * 512 - 64, 0.7f}, {6 * 512 - 64, 0.4f}}, 0.7f},
        {"the first step reads the context", 0.9f, {{3 * 512 - 64, 0.7f}}, 0.9f},
        {"the last step", 0.0f, {{7 * 512 - 64, 0.6f}, {7 * 512 - 63, 1.0f}}, 0.6f},
        {"samples between the steps' starts count for nothing", 0.0f, {{100, 1.0f}, {4095, 1.0f}}, 0.0f},
    };
    auto detector = scriptedGraphDetector();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> chunk(4096, 0.0f);
        for (const auto& [index, value] : c.marks) chunk[index] = value;
        VadState state{filled(128, 2.0f), {1.0f, 2.0f, 3.0f}, filled(64, 0.0f)};
        state.context[0] = c.contextFirst;
        detector.graph()->model()->resetPredictionCount();

        const auto result = detector.processChunk(chunk, state);
        EXPECT_EQ(detector.graph()->model()->predictionCount(), 8u);
        EXPECT_FLOAT_EQ(result.probability, c.probability);
        EXPECT_EQ(result.isVoiceActive, c.probability >= 0.85f);
        EXPECT_EQ(result.outputState.hiddenState, filled(128, 10.0f));
        auto cell = filled(128, 8.0f);  // a short state reaches the graph zero-filled
        cell[0] = 9.0f, cell[1] = 10.0f, cell[2] = 11.0f;
        EXPECT_EQ(result.outputState.cellState, cell);
        EXPECT_EQ(result.outputState.context, std::vector<float>(chunk.end() - 64, chunk.end()));
    }
}

TEST(SileroGraph, AWholeSignalCarriesTheStateFromChunkToChunk) {
    auto detector = scriptedGraphDetector();
    std::vector<float> samples(3 * 4096 + 100, 0.0f);
    samples[4096 + 448] = 0.5f;
    const auto results = detector.processAudioSamples(samples);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[1].probability, 0.5f);
    EXPECT_EQ(results[0].probability, 0.0f);
    EXPECT_EQ(results[3].outputState.hiddenState, filled(128, 32.0f));
    EXPECT_TRUE(detector.isAvailable());
    EXPECT_EQ(detector.vadModel(), nullptr) << "no compiled bundle";
}

TEST(SileroGraph, GraphsOfAnotherInterfaceAreRefusedNamingWhatDiffers) {
    const struct {
        const char* graph;
        const char* differs;
    } cases[] = {
        {"SileroOtherInputNames.onnx", "takes `audio`, `state`, `sr`; the detector feeds `input`, `state`, `sr`"},
        {"SileroOtherStateShape.onnx", "declares `state` as [2, -1, 64]; the detector feeds [2, 1, 128]"},
        {"SileroReturnsOtherState.onnx",
         "returns `stateN` as [2, 1, 64] of Float32; the detector reads [2, 1, 128] of Float32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.graph);
        const auto file = vadFixture(c.graph);
        const auto error = lorvane::testing::thrownBy<VadError>([&] { SileroVadGraph::load(file); });
        EXPECT_EQ(error.kind(), VadError::Kind::modelLoadingFailed);
        EXPECT_EQ(error.message(), "the Silero graph " + file.string() + " " + c.differs);
        EXPECT_EQ(std::string(error.what()), "Failed to load VAD model: " + error.message());
    }
}
