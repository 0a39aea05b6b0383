/*
 * Exercises the Paraformer speech path against scripted model fixtures: the integrate-and-fire
 * step on its own, the encoder bucket choice, the manager's token-to-text decoding, its early
 * exits and output checks, and model download and loading through a fake hub. Managers are built
 * straight from fixture folders with paraformerManager, so every case loads fresh models whose
 * prediction counters start at zero. The hub tests point XDG_DATA_HOME into the test's models
 * folder, so the default models directory and anything downloaded into it stay inside that folder.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Paraformer/ParaformerCif.h"
#include "Vokaline/ASR/Paraformer/ParaformerManager.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Shared/StackedFeatureTestSupport.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Shared/AudioConverter.h"

#include <gtest/gtest.h>

using namespace vokaline;
using namespace vokaline::testing;
using lorvane::testing::HubTest;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::thrownBy;
namespace fs = std::filesystem;

namespace {

// Loads the models of one fixture folder below Paraformer and wraps them in a manager; each call
// gets models of its own, so prediction counts read later count only that manager's work.
ParaformerManager paraformerManager(const std::string& folder) {
    return ParaformerManager(ParaformerModels::load(stackedFeatureFixture("Paraformer/" + folder)));
}

// Joins count copies of word with single spaces and no trailing space: ("hello", 3) gives "hello
// hello hello", and a count of zero gives the empty string.
std::string joinedWords(const std::string& word, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + word;
    return text;
}

}  // namespace

TEST(ParaformerCif, IntegratesAndFires) {
    struct Case {
        std::string name;
        std::vector<float> rows;  // two values per frame
        std::vector<float> alphas;
        std::vector<std::vector<float>> fired;
    };
    const std::vector<Case> cases = {
        {"fires on the second frame", {1, 2, 10, 20}, {0.5f, 0.6f}, {{0.5f * 1 + 0.5f * 10, 0.5f * 2 + 0.5f * 20}}},
        {"fires through the tail", {1, 2, 10, 20}, {0.3f, 0.3f}, {{0.3f * 1 + 0.3f * 10, 0.3f * 2 + 0.3f * 20}}},
        {"one frame fires twice", {1, 2}, {2.5f}, {{1, 2}, {1.5f, 3}}},
        {"no frames", {}, {}, {}},
        {"never enough weight", {1, 2, 10, 20}, {0.2f, 0.3f}, {}},
    };
    for (const Case& c : cases) {
        const auto fired = ParaformerCif::integrateAndFire(c.rows, 2, c.alphas);
        ASSERT_EQ(fired.size(), c.fired.size()) << c.name;
        for (size_t k = 0; k < fired.size(); ++k)
            for (size_t d = 0; d < 2; ++d) EXPECT_NEAR(fired[k][d], c.fired[k][d], 1e-5) << c.name;
    }
    // A frame count is rounded up to the next bucket size, an exact size stays as it is, and
    // counts past the largest bucket are clamped to 1800.
    EXPECT_EQ(ParaformerConfig::pickEncoderBucket(100), 128);
    EXPECT_EQ(ParaformerConfig::pickEncoderBucket(512), 512);
    EXPECT_EQ(ParaformerConfig::pickEncoderBucket(5000), 1800);
}

// The cases run on separate fixtures whose scripted logits tie, contain NaN, are integers or are
// padded, and every one must decode as the plain repository does. Ids 0, 1 and 2 and the unknown
// id 13 add no text, tied logits pick the lowest id, and a NaN logit is never chosen.
TEST(ParaformerManager, TranscribesScriptedTokens) {
    const ParaformerManager manager = paraformerManager("Repository");
    struct Case {
        std::string name;
        std::string folder;
        std::vector<int> ids;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"pieces", "Repository", {3, 4}, "hello world"},
        {"Chinese characters join", "Repository", {5, 6}, "你好"},
        {"blank, start, end and unknown ids add nothing", "Repository", {0, 3, 1, 2, 13}, "hello"},
        {"blanks and tabs are trimmed, line breaks stay", "Repository", {3, 10, 8}, "hello\n"},
        {"the lowest of tied ids wins", "Variants/ties", {8}, "seven"},
        {"NaN never wins", "Variants/nan", {4}, "hello"},
        {"integer logits", "Variants/int32_logits", {3, 4}, "hello world"},
        {"padded logits", "Variants/padded_logits", {3, 4}, "hello world"},
    };
    for (const Case& c : cases) {
        const ParaformerManager scripted = paraformerManager(c.folder);
        EXPECT_EQ(scripted.transcribe(paraformerTokens(c.ids)), c.text) << c.name;
    }

    // Too little weight to fire: no decoder run.
    EXPECT_EQ(manager.transcribe(scriptedFrames({{0.2f, 0.6f}, {0.3f, 0.9f}})), "");
    // The shared manager's decoder count is still zero here because every earlier case ran on a
    // manager of its own.
    EXPECT_EQ(manager.models().decoder->predictionCount(), 0u);

    // 600 frames are cut to 512, and 128 of the fired tokens are decoded.
    platform::ScopedSystemLogRecorder log;
    // Only the first 128 ids are 3, which reads hello, and the expected text has no world in it,
    // so no token past the first 128 reaches the output even though 512 frames are kept.
    std::vector<int> ids(600, 4);
    std::fill_n(ids.begin(), 128, 3);
    EXPECT_EQ(manager.transcribe(paraformerTokens(ids)), joinedWords("hello", 128));
    EXPECT_TRUE(log->contains("audio too long (600 frames); truncating to 512"));

    // A file is converted to 16 kHz mono first.
    const fs::path file = fs::path(VOKALINE_AUDIO_FIXTURES_DIR) / "tone-44k-stereo.wav";
    // Transcribing a path must give the same text as transcribing the converter's own 16 kHz mono
    // samples of that file, so the file entry adds no step beyond the conversion.
    const std::vector<float> converted = AudioConverter().resampleAudioFile(file);
    EXPECT_EQ(manager.transcribe(file), manager.transcribe(std::span<const float>(converted)));
}

// Each length gets a fresh manager: 0, 1 and 399 samples stop before the preprocessor, while 400
// and 559 run it once but get no frame back. In every case the encoder, CifAlphas and decoder
// never run and the text is empty.
TEST(ParaformerManager, AudioWithoutAFeatureFrameGivesTheEmptyTextWithoutTheModels) {
    // Below one analysis window nothing runs; the scripted preprocessor's
    // frames are 560 samples, so it makes none of 400 or 559.
    for (const auto& [samples, preprocessed] :
         std::vector<std::pair<size_t, uint64_t>>{{0, 0}, {1, 0}, {399, 0}, {400, 1}, {559, 1}}) {
        const ParaformerManager manager = paraformerManager("Repository");
        EXPECT_EQ(manager.transcribe(std::vector<float>(samples, 0.5f)), "") << samples;
        const ParaformerModels& models = manager.models();
        EXPECT_EQ(models.preprocessor->predictionCount(), preprocessed) << samples;
        for (const auto& model : {models.encoder, models.cifAlphas, models.decoder})
            EXPECT_EQ(model->predictionCount(), 0u) << samples;
    }
}

// Each variant fixture drops or shrinks one model output, and the manager must throw an ASRError
// of kind processingFailed that names the model and the output before that output is read. The
// audio holds 100 frames of id 3, so every stage before the broken one has enough input to run.
TEST(ParaformerManager, OutputsAreCheckedBeforeTheyAreRead) {
    struct Case {
        std::string variant;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no_features", "Paraformer preprocessor produced no `features`"},
        {"no_enc_out", "Paraformer encoder produced no `enc_out`"},
        {"no_alphas", "Paraformer CifAlphas produced no `alphas`"},
        {"no_logits", "Paraformer decoder produced no `logits`"},
        {"small_features", "Paraformer preprocessor output `features` is too small"},
        {"small_enc_out", "Paraformer encoder output `enc_out` is too small"},
        {"small_alphas", "Paraformer CifAlphas output `alphas` is too small"},
        {"small_logits", "Paraformer decoder output `logits` is too small"},
    };
    const std::vector<float> audio = paraformerTokens(std::vector<int>(100, 3));
    for (const Case& c : cases) {
        const ParaformerManager manager = paraformerManager("Variants/" + c.variant);
        const auto error = thrownBy<ASRError>([&] { manager.transcribe(std::span<const float>(audio)); });
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed) << c.variant;
        EXPECT_EQ(error.payload(), c.message) << c.variant;
    }
}

namespace {

// Hub fixture for the Paraformer repository. XDG_DATA_HOME points at the hub test's models folder,
// so defaultModelsDirectory and folder resolve inside it.
class ParaformerModelsTest : public HubTest {
protected:
    ScopedEnvironment dataHome{"XDG_DATA_HOME", models.path().string()};
    const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory() / "paraformer-large-zh";

    // Publishes the on-disk Repository fixture at the repository's remote path; a test must call
    // this before anything downloads.
    void serve() {
        hub.addFolderFromDisk(repo::remotePath(Repo::paraformerLargeZh), "",
                              stackedFeatureFixture("Paraformer/Repository"));
    }
};

}  // namespace

TEST_F(ParaformerModelsTest, DownloadAndLoad) {
    serve();
    EXPECT_EQ(repo::folderName(Repo::paraformerLargeZh), "paraformer-large-zh");
    EXPECT_FALSE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));
    const auto manager = ParaformerManager::load(ParaformerPrecision::int8, recordProgress());
    EXPECT_TRUE(logged("Downloading Paraformer models from the model hub..."));
    EXPECT_TRUE(logged("Successfully downloaded Paraformer models"));
    EXPECT_TRUE(logged("Loaded Paraformer (encoder/decoder: int8, vocab: 11)"));
    EXPECT_EQ(manager->transcribe(paraformerTokens({3, 4})), "hello world");
    // The preprocessor is loaded for the CPU only, while the encoder, CifAlphas and decoder get
    // the CPU and Neural Engine.
    EXPECT_EQ(manager->models().preprocessor->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
    for (const auto& model : {manager->models().encoder, manager->models().cifAlphas, manager->models().decoder})
        EXPECT_EQ(model->configuration().computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);

    // Present: no request.
    const size_t requests = hub.requests().size();
    // The downloaded folder already holds both precisions, so asking for fp16 after an int8
    // download finds it complete and sends no request.
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::fp16), folder);
    EXPECT_TRUE(logged("Paraformer models already present at: " + folder.string()));
    EXPECT_EQ(hub.requests().size(), requests);

    // Forced: the folder is emptied and fetched again.
    lorvane::testing::writeFile(folder / "stale.txt", "x");
    ParaformerModels::download(ParaformerPrecision::int8, true);
    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    EXPECT_GT(hub.requests().size(), requests);
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
}

// The ties fixture holds only int8 models, so the fp16 check fails and an fp16 load throws, naming
// the encoder as not found. The Package fixture has no compiled models, so modelsExist is false
// for it, yet load still succeeds by compiling the package.
TEST_F(ParaformerModelsTest, FoldersBundlesAndPackages) {
    const auto fixture = [](const std::string& name) { return stackedFeatureFixture("Paraformer/" + name); };
    EXPECT_TRUE(ParaformerModels::modelsExist(fixture("Variants/ties"), ParaformerPrecision::int8));
    EXPECT_FALSE(ParaformerModels::modelsExist(fixture("Variants/ties"), ParaformerPrecision::fp16));
    EXPECT_FALSE(ParaformerModels::modelsExist(fixture("Package"), ParaformerPrecision::int8));

    const auto missing =
        thrownBy<ASRError>([&] { ParaformerModels::load(fixture("Variants/ties"), ParaformerPrecision::fp16); });
    EXPECT_EQ(missing.payload(), "Paraformer model not found: ParaformerEncoder");

    // A package is compiled for each load and nothing of it is kept.
    const ParaformerManager packaged(ParaformerModels::load(fixture("Package")));
    EXPECT_EQ(packaged.transcribe(paraformerTokens({5, 6})), "你好");
    // The compiled copy lives under the temporary folder only while load runs. Nothing is left
    // there after a good load or after the failing BrokenPackage load, and no compiled model is
    // written next to the package.
    EXPECT_EQ(filesBelow(temporary.path()), 0u);
    EXPECT_ANY_THROW(ParaformerModels::load(fixture("BrokenPackage")));
    EXPECT_EQ(filesBelow(temporary.path()), 0u);
    EXPECT_FALSE(fs::exists(fixture("Package") / "ParaformerPreprocessor.mlmodelc"));
}
