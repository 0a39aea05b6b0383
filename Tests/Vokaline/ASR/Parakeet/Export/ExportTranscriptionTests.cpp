#include "Platform/ONNX/Detail/PreparedWeights.h"
#include "Support/FailureText.h"
#include "Support/TestEnvironment.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/ASR/Parakeet/AsrModelsError.h"
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportModels.h"
#include "Vokaline/ASR/Parakeet/WordTiming.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace vokaline;
namespace fs = std::filesystem;

namespace {

const fs::path exportFixtures = VOKALINE_PARAKEET_EXPORT_DIR;

// What the numpy copy of the road transcribes.
struct ExpectedTranscript {
    std::string text;
    std::vector<WordTiming> words;
    std::vector<int> ids;
    std::vector<int> frames;
    std::vector<float> confidences;
};

ExpectedTranscript expectedTranscript(const std::string& name) {
    const auto json = nlohmann::json::parse(lorvane::testing::readFile(exportFixtures / "expected" / (name + ".json")));
    ExpectedTranscript expected{json.at("text").get<std::string>(), {}, {}, {}, {}};
    for (const auto& word : json.at("words")) expected.words.push_back(WordTiming::fromJSON(word));
    for (const auto& token : json.at("tokens")) {
        expected.ids.push_back(token.at("id").get<int>());
        expected.frames.push_back(token.at("frame").get<int>());
        expected.confidences.push_back(token.at("confidence").get<float>());
    }
    return expected;
}

void expectTranscript(const ASRResult& result, const ExpectedTranscript& expected) {
    EXPECT_EQ(result.text, expected.text);
    ASSERT_TRUE(result.tokenTimings.has_value());
    const std::vector<TokenTiming>& tokens = *result.tokenTimings;
    ASSERT_EQ(tokens.size(), expected.ids.size());
    for (size_t index = 0; index < tokens.size(); ++index) {
        SCOPED_TRACE("token " + std::to_string(index));
        EXPECT_EQ(tokens[index].tokenId, expected.ids[index]);
        EXPECT_NEAR(tokens[index].startTime, std::max(expected.frames[index] - 1, 0) * 0.08, 1e-9);
        // A value quantized to 8 bits on the fly can land one step apart from
        // numpy's, which moves a confidence by up to a few hundredths; the
        // decisions themselves win by margins the fixture maker checks.
        EXPECT_NEAR(tokens[index].confidence, expected.confidences[index], 0.05);
    }
    const std::vector<WordTiming> words = buildWordTimings(tokens);
    ASSERT_EQ(words.size(), expected.words.size());
    for (size_t index = 0; index < words.size(); ++index) {
        SCOPED_TRACE("word " + std::to_string(index));
        EXPECT_EQ(words[index].word, expected.words[index].word);
        EXPECT_NEAR(words[index].startTime, expected.words[index].startTime, 1e-9);
        EXPECT_NEAR(words[index].endTime, expected.words[index].endTime, 1e-9);
    }
}

}  // namespace

// One window (6.4 s, read whole) and three chunks on the recognizer's worker
// pool (36 s, read through the disk-backed source), through the same entry
// the application calls, with the two-layer state it makes.
TEST(ExportTranscription, TranscribesRecordingsAsTheNumpyCopyDoes) {
    const auto recognizer =
        AsrManager::create(ASRConfig::defaultConfig(), ParakeetExportModels::load(exportFixtures / "export"));
    for (const std::string name : {"short", "long"}) {
        SCOPED_TRACE(name);
        TdtDecoderState state(2);
        const ASRResult result = recognizer->transcribe(exportFixtures / "audio" / (name + ".wav"), state);
        expectTranscript(result, expectedTranscript(name));
    }
}

// The float32 encoder, its weights read from the data file beside it.
TEST(ExportTranscription, TheFloat32EncoderTranscribesAsItsNumpyCopyDoes) {
    ParakeetExportModels::Options options;
    options.encoderPrecision = ParakeetExportModels::EncoderPrecision::float32;
    const auto models = ParakeetExportModels::load(exportFixtures / "export", options);
    EXPECT_EQ(models.encoder->folder(), exportFixtures / "export" / "encoder-model.onnx");
    const auto recognizer = AsrManager::create(ASRConfig::defaultConfig(), models);
    TdtDecoderState state(2);
    expectTranscript(recognizer->transcribe(exportFixtures / "audio" / "short.wav", state),
                     expectedTranscript("short.float32"));
}

// As the application loads it: the packed weights kept beside the export,
// made by the first load and read by the second, give the same tokens,
// times and confidences to the last bit as a load that keeps none.
TEST(ExportTranscription, TranscribesAlikeFromThePackedWeightsKeptBesideTheExport) {
    const lorvane::testing::TemporaryFolder folder;
    fs::copy(exportFixtures / "export", folder.path());
    ParakeetExportModels::Options kept;
    kept.configuration.keepsPreparedWeights = true;
    const auto transcribe = [&](const fs::path& from, const ParakeetExportModels::Options& options) {
        const auto recognizer =
            AsrManager::create(ASRConfig::defaultConfig(), ParakeetExportModels::load(from, options));
        TdtDecoderState state(2);
        return recognizer->transcribe(exportFixtures / "audio" / "long.wav", state);
    };
    const ASRResult plain = transcribe(exportFixtures / "export", {});
    transcribe(folder.path(), kept);
    ASSERT_TRUE(fs::is_regular_file(folder / "encoder-model.int8.onnx.packed"));
    ASSERT_TRUE(fs::is_regular_file(folder / "decoder_joint-model.onnx.packed"));
    const auto before = onnxgraph::preparedWeightsCounts();
    const ASRResult fromCopy = transcribe(folder.path(), kept);
    EXPECT_EQ(onnxgraph::preparedWeightsCounts().made, before.made) << "the second load packed again";
    EXPECT_GT(onnxgraph::preparedWeightsCounts().reused, before.reused);
    expectTranscript(fromCopy, expectedTranscript("long"));
    ASSERT_TRUE(plain.tokenTimings && fromCopy.tokenTimings);
    ASSERT_EQ(fromCopy.tokenTimings->size(), plain.tokenTimings->size());
    for (size_t index = 0; index < plain.tokenTimings->size(); ++index) {
        const TokenTiming &ours = (*fromCopy.tokenTimings)[index], &theirs = (*plain.tokenTimings)[index];
        EXPECT_EQ(ours.tokenId, theirs.tokenId);
        EXPECT_EQ(ours.startTime, theirs.startTime);
        EXPECT_EQ(ours.endTime, theirs.endTime);
        EXPECT_EQ(ours.confidence, theirs.confidence);
    }
}

TEST(ExportTranscription, AWorkerCloneSharesTheExportAndTranscribesAlike) {
    const auto recognizer =
        AsrManager::create(ASRConfig::defaultConfig(), ParakeetExportModels::load(exportFixtures / "export"));
    const auto clone = recognizer->makeWorkerClone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->exportModels(), recognizer->exportModels());
    EXPECT_EQ(clone->decoderLayerCount(), 2);
    TdtDecoderState state(2);
    expectTranscript(clone->transcribe(exportFixtures / "audio" / "short.wav", state), expectedTranscript("short"));
    recognizer->cleanup();
    EXPECT_FALSE(recognizer->isAvailable());
}

TEST(ExportTranscription, RefusesToContinueAStateOfAnotherShape) {
    const auto recognizer =
        AsrManager::create(ASRConfig::defaultConfig(), ParakeetExportModels::load(exportFixtures / "export"));
    TdtDecoderState state(2);  // 640 values a layer, the export's are 16
    state.lastToken = 3;
    const std::vector<float> silence(16000, 0.0f);
    const std::string failure = lorvane::testing::failureOf([&] { recognizer->transcribe(silence, state); });
    EXPECT_EQ(failure, "ASR processing failed: Decoder state shape [2, 1, 640] does not fit the model's [2, 1, 16]");
}

// A joint that declares its logits but gives one fewer loads, and the first
// transcription refuses it with the load's error for a joint that declares
// one fewer.
TEST(ExportTranscription, AJointGivingFewerLogitsThanItDeclaresIsRefusedAsTheLoadWould) {
    const auto models = ParakeetExportModels::load(exportFixtures / "variants" / "joint-gives-fewer");
    const auto recognizer = AsrManager::create(ASRConfig::defaultConfig(), models);
    TdtDecoderState state(2);
    try {
        (void)recognizer->transcribe(exportFixtures / "audio" / "short.wav", state);
        ADD_FAILURE() << "transcribed with a joint of 45 logits";
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.kind(), AsrModelsError::Kind::vocabularyInvalid);
        ASSERT_TRUE(error.fault());
        EXPECT_EQ(error.fault()->reason, ParakeetExportFault::Reason::tokensDiffer);
        EXPECT_EQ(
            error.text(),
            "vocab.txt has 41 pieces with the blank, but decoder_joint-model.onnx output 'outputs' gives 40 token "
            "outputs (45 logits less 5 durations)");
    }
}
