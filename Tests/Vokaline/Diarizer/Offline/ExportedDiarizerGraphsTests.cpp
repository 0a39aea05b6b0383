#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLModelConfiguration.h"
#include "Platform/CoreML/MLModelError.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "TestPaths.h"
#include "Vokaline/Diarizer/Clustering/SpeakerUtilities.h"
#include "Vokaline/Diarizer/Offline/Core/DiarizerGraphMismatch.h"
#include "Vokaline/Diarizer/Offline/Core/ExportedDiarizerGraphs.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "Vokaline/Diarizer/Offline/Extraction/ExportedSpeakerEmbedding.h"
#include "Vokaline/Diarizer/Offline/Extraction/SpeakerEmbeddingInputError.h"
#include "Vokaline/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Shared/ArrayAudioSampleSource.h"
#include "Vokaline/Support/FrontEndReferences.h"

#include <cmath>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

using namespace vokaline;
namespace fs = std::filesystem;
using vokaline::SpeakerUtilities::cosineDistance;
using vokaline::test::float32File;
using vokaline::test::largestDifference;

namespace {

const fs::path fixtures = VOKALINE_EXPORTED_DIARIZER_FIXTURES_DIR;
constexpr int64_t kRate = 16000;

// The speaker the two-speaker recording holds at `seconds`: 0 for the 300 Hz
// tone, 1 for the 1500 Hz tone, -1 for silence.
int speakerAt(double seconds) {
    if ((seconds >= 1 && seconds < 9) || (seconds >= 17 && seconds < 21)) return 0;
    if ((seconds >= 11 && seconds < 15) || (seconds >= 22.5 && seconds < 24.5)) return 1;
    return -1;
}

std::vector<float> outputValues(const coreml::MLFeatureProvider& output, const std::string& name) {
    const auto array = output.featureValue(name)->multiArrayValue();
    std::vector<float> values(static_cast<size_t>(array->count()));
    coreml::copyLogicalElements(*array, values.data());
    return values;
}

std::shared_ptr<coreml::MLMultiArray> floatArray(std::vector<int64_t> shape, std::span<const float> values) {
    auto array = std::make_shared<coreml::MLMultiArray>(std::move(shape), coreml::MLMultiArrayDataType::Float32);
    std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

}  // namespace

// The graph loaded from its bare file gives numpy's log-probabilities, and the
// powerset decoding over the whole recording puts the 300 Hz speaker in slot 0
// and the 1500 Hz one in slot 1 of every window, frame by frame (a frame on
// either side of a turn's edge excepted).
TEST(ExportedDiarizerGraphs, SegmentationDecodesTheTwoSpeakersOfEveryWindow) {
    const auto model = ExportedDiarizerGraphs::loadSegmentation(fixtures / "segmentation" / "model.onnx");
    const std::vector<float> audio = float32File(fixtures / "two-speakers.f32");
    ASSERT_EQ(audio.size(), size_t(25 * kRate));

    const auto window = std::span(audio).subspan(5 * kRate, ExportedDiarizerGraphs::segmentationWindowSamples);
    const coreml::MLDictionaryFeatureProvider input(
        {{"audio",
          coreml::MLFeatureValue(floatArray({1, 1, ExportedDiarizerGraphs::segmentationWindowSamples}, window))}});
    EXPECT_LE(largestDifference(outputValues(*model->prediction(input), "log_probs"),
                                float32File(fixtures / "segmentation-logits.f32")),
              1e-3);

    const auto output = OfflineSegmentationProcessor().process(ArrayAudioSampleSource(audio), *model, {});
    ASSERT_GE(output.numChunks, 2);
    EXPECT_EQ(output.numFrames, 589);
    int64_t checked = 0, inRecording = 0;
    for (int64_t c = 0; c < output.numChunks; ++c)
        for (int64_t f = 0; f < output.numFrames; ++f) {
            const double at = output.chunkOffsets[size_t(c)] + output.frameDuration * (double(f) + 0.5);
            const int speaker = speakerAt(at);
            if (at >= 25) continue;
            ++inRecording;
            if (speaker != speakerAt(at - 0.04) || speaker != speakerAt(at + 0.04)) continue;
            const auto& weights = output.speakerWeights[size_t(c)][size_t(f)];
            const std::vector<float> expected = {speaker == 0 ? 1.0f : 0.0f, speaker == 1 ? 1.0f : 0.0f, 0.0f};
            ASSERT_EQ(weights, expected) << "window " << c << " frame " << f << " at " << at << " s";
            ++checked;
        }
    EXPECT_GT(checked, inRecording * 95 / 100);
}

// The graph gives numpy's embedding for the same features; through the
// filterbank and the chosen frames, the same speaker's turns in different
// windows come out alike and the two speakers apart.
TEST(ExportedDiarizerGraphs, EmbeddingFollowsTheSpeakerOfTheChosenFrames) {
    const auto model = ExportedDiarizerGraphs::loadEmbedding(fixtures / "embedding" / "model.onnx");
    const std::vector<float> feats = float32File(fixtures / "embedding-feats.f32");
    const coreml::MLDictionaryFeatureProvider input(
        {{"feats", coreml::MLFeatureValue(floatArray({1, int64_t(feats.size() / 80), 80}, feats))}});
    const std::vector<float> expected = float32File(fixtures / "embedding-embs.f32");
    EXPECT_LE(largestDifference(outputValues(*model->prediction(input), "embs"), expected), 1e-3);

    const std::vector<float> audio = float32File(fixtures / "two-speakers.f32");
    const ExportedSpeakerEmbedding embedding(model);
    // 589 weights over the 10 s window starting at `start`, 1 where `speaker` talks.
    const auto embed = [&](int startSeconds, int speaker) {
        std::vector<float> weights(589);
        for (size_t f = 0; f < weights.size(); ++f)
            weights[f] = speakerAt(startSeconds + (double(f) + 0.5) * 10.0 / 589) == speaker ? 1.0f : 0.0f;
        return embedding.embed(std::span(audio).subspan(size_t(startSeconds * kRate), 10 * kRate), weights);
    };
    const auto firstA = embed(0, 0), laterA = embed(14, 0), firstB = embed(5, 1), laterB = embed(15, 1);
    ASSERT_EQ(firstA.size(), 256u);
    EXPECT_LT(cosineDistance(firstA, laterA), 0.2f);
    EXPECT_LT(cosineDistance(firstB, laterB), 0.2f);
    EXPECT_GT(cosineDistance(firstA, firstB), 1.0f);
    EXPECT_GT(cosineDistance(laterA, laterB), 1.0f);
}

// The frames given to the graph: those whose resampled weight reaches the
// threshold, or the highest-weighted ones up to the floor, in time order.
TEST(ExportedDiarizerGraphs, ChoosesTheSpeakersFramesWithAFloorOnTheirCount) {
    const auto model = ExportedDiarizerGraphs::loadEmbedding(fixtures / "embedding" / "model.onnx");
    struct Case {
        std::vector<float> weights;
        int64_t frameCount;
        int64_t floor;
        std::vector<int64_t> frames;
    };
    const std::vector<Case> cases = {
        {{0, 1, 1, 0, 0.5f, 0.4f}, 6, 1, {1, 2, 4}},        // same rate: the threshold alone
        {{0, 1, 1, 0, 0.5f, 0.4f}, 6, 5, {1, 2, 4, 5, 0}},  // too few: the heaviest make up the floor
        {{0, 1}, 4, 1, {2, 3}},                             // resampled to the filterbank's frames first
        {{0, 0, 0}, 3, 2, {0, 1}},                          // nothing passes: the first frames by weight
        {{1, 1}, 3, 9, {0, 1, 2}},                          // the floor never exceeds the frames there are
        {{}, 3, 1, {}},
    };
    for (const auto& c : cases) {
        auto frames = ExportedSpeakerEmbedding(model, 0.5f, c.floor).selectFrames(c.weights, c.frameCount);
        auto expected = c.frames;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(frames, expected) << "floor " << c.floor << ", " << c.weights.size() << " weights";
    }
    // Audio it cannot take: a processing failure, its parts kept for the
    // engine to word anew.
    const ExportedSpeakerEmbedding embedding(model);
    using Reason = SpeakerEmbeddingInputError::Reason;
    const auto tooShort = lorvane::testing::thrownBy<SpeakerEmbeddingInputError>(
        [&] { (void)embedding.embed(std::vector<float>(399, 0.1f), std::vector<float>{1}); });
    EXPECT_EQ(tooShort.reason(), Reason::windowTooShort);
    EXPECT_EQ(tooShort.sampleCount(), 399);
    EXPECT_EQ(tooShort.kind(), OfflineDiarizationError::Kind::processingFailed);
    EXPECT_STREQ(tooShort.what(),
                 "Processing failed: Speaker embedding window of 399 samples is shorter than one filterbank frame");
    const auto unweighted = lorvane::testing::thrownBy<SpeakerEmbeddingInputError>(
        [&] { (void)embedding.embed(std::vector<float>(16000, 0.1f), std::vector<float>{}); });
    EXPECT_EQ(unweighted.reason(), Reason::frameWeightsMissing);
    EXPECT_EQ(unweighted.kind(), OfflineDiarizationError::Kind::processingFailed);
}

// A graph the interpreter cannot run, or whose declared widths differ from
// what the stages read, is refused at load with the two sides named.
TEST(ExportedDiarizerGraphs, RefusesGraphsTheStagesCannotRead) {
    try {
        (void)ExportedDiarizerGraphs::loadSegmentation(fixtures / "variants" / "segmentation-unknown-op.onnx");
        ADD_FAILURE() << "loaded a graph with an unknown operator";
    } catch (const coreml::MLModelError& error) {
        EXPECT_EQ(error.code(), coreml::MLModelError::Code::missingOperators);
        EXPECT_NE(std::string(error.what()).find("Frobnicate"), std::string::npos) << error.what();
    }
    const std::vector<std::tuple<std::string, std::function<void(const fs::path&)>, std::string, std::string>> cases = {
        {"segmentation-classes-5.onnx", [](const fs::path& p) { (void)ExportedDiarizerGraphs::loadSegmentation(p); },
         "has 5 classes per frame in `logits`", "reads 7"},
        {"embedding-width-192.onnx", [](const fs::path& p) { (void)ExportedDiarizerGraphs::loadEmbedding(p); },
         "has 192 values in `embs`", "reads 256"},
    };
    for (const auto& [file, load, graphSide, ourSide] : cases) {
        try {
            load(fixtures / "variants" / file);
            ADD_FAILURE() << "loaded " << file;
        } catch (const DiarizerGraphMismatch& error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::modelNotLoaded);
            EXPECT_EQ(error.graph(), fixtures / "variants" / file);
            const std::string message = error.what();
            EXPECT_NE(message.find(graphSide), std::string::npos) << message;
            EXPECT_NE(message.find(ourSide), std::string::npos) << message;
            EXPECT_NE(message.find(file), std::string::npos) << message;
        }
    }
}

// A graph that leaves the width of an output open loads, and the run that
// finds another width there is refused as the load refuses a declared one.
TEST(ExportedDiarizerGraphs, AnOpenWidthIsCheckedOnWhatTheGraphGives) {
    const fs::path segmentation = fixtures / "segmentation" / "model.onnx";
    const fs::path embedding = fixtures / "embedding" / "model.onnx";
    const fs::path openClasses = fixtures / "variants" / "segmentation-open-5.onnx";
    const fs::path openEmbedding = fixtures / "variants" / "embedding-open-192.onnx";
    const struct {
        fs::path segmentation, embedding, refused;
        DiarizerGraphMismatch::Value value;
        int64_t width;
        std::string text;
    } cases[] = {
        {openClasses, embedding, openClasses, DiarizerGraphMismatch::Value::segmentationClasses, 5,
         "Segmentation graph " + openClasses.string() +
             " has 5 classes per frame in `logits`; the powerset decoding reads 7"},
        {segmentation, openEmbedding, openEmbedding, DiarizerGraphMismatch::Value::embeddingValues, 192,
         "Speaker-embedding graph " + openEmbedding.string() + " has 192 values in `embs`; the clustering reads 256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused.filename().string());
        OfflineDiarizerManager manager({});
        manager.initialize(ExportedDiarizerGraphs::loadModels(c.segmentation, c.embedding));
        try {
            (void)manager.process(float32File(fixtures / "two-speakers.f32"));
            ADD_FAILURE() << "ran with " << c.refused;
        } catch (const DiarizerGraphMismatch& error) {
            EXPECT_EQ(error.graph(), c.refused);
            EXPECT_EQ(error.value(), c.value);
            EXPECT_EQ(error.width(), c.width);
            EXPECT_EQ(error.message(), c.text);
        }
    }
}

namespace {

// The two published graphs, with the test repository's PLDA model when asked.
OfflineDiarizerModels publishedGraphModels(bool withPlda) {
    OfflineDiarizerModels models = ExportedDiarizerGraphs::loadModels(fixtures / "segmentation" / "model.onnx",
                                                                      fixtures / "embedding" / "model.onnx");
    if (withPlda) {
        const fs::path repository = fs::path(VOKALINE_DIARIZER_FIXTURES_DIR) / "speaker-diarization";
        models.pldaRhoModel = coreml::MLModel::load(repository / "PldaRho.mlmodelc");
        models.pldaPsi = OfflineDiarizerModels::loadPLDAPsi(repository);
    }
    return models;
}

using PublishedGraphTurns = std::vector<std::tuple<std::string, double, double>>;

void expectPublishedGraphTurns(const DiarizationResult& result, const PublishedGraphTurns& turns) {
    ASSERT_EQ(result.segments.size(), turns.size());
    for (size_t i = 0; i < turns.size(); ++i) {
        const auto& [speaker, start, end] = turns[i];
        EXPECT_EQ(result.segments[i].speakerId, speaker) << i;
        EXPECT_NEAR(result.segments[i].startTimeSeconds, start, 0.05) << i;
        EXPECT_NEAR(result.segments[i].endTimeSeconds, end, 0.05) << i;
    }
}

const PublishedGraphTurns twoSpeakerTurns = {{"S1", 1, 9}, {"S2", 11, 15}, {"S1", 17, 21}, {"S2", 22.5, 24.5}};

}  // namespace

// The whole offline pipeline over the published graphs, with the test
// repository's PLDA and without any, labels the recording's four turns with
// their two speakers.
TEST(ExportedDiarizerGraphs, TheManagerTellsTheTwoSpeakersApart) {
    for (const bool withPlda : {true, false}) {
        SCOPED_TRACE(withPlda ? "with PLDA" : "without PLDA");
        OfflineDiarizerManager manager({});
        manager.initialize(publishedGraphModels(withPlda));
        expectPublishedGraphTurns(manager.process(float32File(fixtures / "two-speakers.f32")), twoSpeakerTurns);
    }
}

// The segmentation runs beside the embeddings on a quarter of the budget,
// never none; the loaded models keep to it.
TEST(ExportedDiarizerGraphs, TheSegmentationTakesAQuarterOfTheThreadBudget) {
    for (const auto& [budget, share] : std::vector<std::pair<int, int>>{{1, 1}, {3, 1}, {4, 1}, {8, 2}, {16, 4}})
        EXPECT_EQ(ExportedDiarizerGraphs::segmentationThreadCount(budget), share) << budget;
    const OfflineDiarizerModels models = publishedGraphModels(false);
    EXPECT_EQ(models.segmentationModel->configuration().threadCount,
              ExportedDiarizerGraphs::segmentationThreadCount(coreml::defaultModelThreadCount()));
}

// Without a PLDA model the agglomerative clusters are final, and a speaker
// count outside the caller's bounds is still forced into them.
TEST(ExportedDiarizerGraphs, WithoutPldaTheSpeakerCountBoundsStillHold) {
    OfflineDiarizerConfig config;
    config.clustering.numSpeakers = 1;
    OfflineDiarizerManager manager(config);
    manager.initialize(publishedGraphModels(false));
    const auto result = manager.process(float32File(fixtures / "two-speakers.f32"));
    ASSERT_FALSE(result.segments.empty());
    for (const auto& segment : result.segments) EXPECT_EQ(segment.speakerId, "S1");
}
