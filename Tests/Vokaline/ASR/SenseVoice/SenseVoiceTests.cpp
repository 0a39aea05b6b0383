/*
 * Tests SenseVoice transcription over scripted preprocessor and encoder fixtures. It covers greedy
 * CTC decoding, where repeats collapse, blank 0 splits runs, and tags are removed together with
 * their spaces at the ends. It also covers frame truncation and length buckets, skipping the
 * encoder when there are no feature frames, and checking model outputs before they are read. The
 * hub fixture covers download, loading per encoder precision, compute units and skipping files
 * that are already present.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/SenseVoice/SenseVoiceManager.h"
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

// By default, language 0 and text normalisation 15 select the tags `<|zh|>` and `<|withitn|>` in
// the fixture vocabulary.
SenseVoiceManager senseVoiceManager(const std::string& folder, int32_t language = 0, int32_t textNorm = 15) {
    return SenseVoiceManager(SenseVoiceModels::load(stackedFeatureFixture("SenseVoice/" + folder)), language, textNorm);
}

}  // namespace

TEST(SenseVoiceManager, GreedyDecodingAndTags) {
    struct Case {
        std::string name;
        std::string folder;
        std::vector<int> picks;
        std::string text;
    };
    // Vocabulary: 3 "▁hello", 4 "▁world", 5 "你", 7 "好", 9 " <|EMO|> "; the language and text
    // normalisation positions pick the tags "<|zh|>" and "<|withitn|>".
    const std::vector<Case> cases = {
        {"repeats collapse, a blank separates runs", "Repository", {0, 5, 5, 0, 5, 7, 7}, "你你好"},
        {"all blank", "Repository", {0, 0, 0}, ""},
        {"a tag inside keeps the spaces round it", "Repository", {3, 9, 4}, "hello   world"},
        {"tags at the ends go with their spaces", "Repository", {9, 3, 0, 9}, "hello"},
        {"positions past the frames are not read", "Variants/noisy_tail", {5, 7}, "你好"},
        {"fewer positions are read to their end", "Variants/short", {5, 7, 3, 4}, "你好"},
        {"integer logits", "Variants/int32_logits", {3, 4}, "hello world"},
        {"padded logits", "Variants/padded_logits", {3, 4}, "hello world"},
    };
    // The variant folders change the encoder's output: extra positions past the frames, fewer
    // positions, int32 logits, or padded strides. Each must still give the text expected from the
    // first valid positions.
    for (const Case& c : cases)
        EXPECT_EQ(senseVoiceManager(c.folder).transcribe(senseVoicePicks(c.picks)), c.text) << c.name;

    // The codes reach the encoder as given: 3 and 5 pick the plain pieces "▁L3" and "▁N5".
    EXPECT_EQ(senseVoiceManager("Repository", 3, 5).transcribe(senseVoicePicks({3})), "L3 N5 hello");

    platform::ScopedSystemLogRecorder log;
    // 2000 frames are cut to the 1800-frame maximum, and a warning is logged. The repeated 5s
    // still collapse to a single token.
    EXPECT_EQ(senseVoiceManager("Repository").transcribe(senseVoicePicks(std::vector<int>(2000, 5))), "你");
    EXPECT_TRUE(log->contains("Audio exceeds max length; truncating 2000 → 1800 frames"));
    // A frame count is rounded up to the next bucket and capped at 1800: 100 goes to 128, and both
    // 1100 and 2000 go to 1800.
    for (const auto& [frames, bucket] :
         std::vector<std::pair<int64_t, int64_t>>{{100, 128}, {1100, 1800}, {2000, 1800}})
        EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;

    const fs::path file = fs::path(VOKALINE_AUDIO_FIXTURES_DIR) / "tone-44k-stereo.wav";
    const std::vector<float> converted = AudioConverter().resampleAudioFile(file);
    const SenseVoiceManager manager = senseVoiceManager("Repository");
    // Transcribing the file must equal transcribing its samples after `AudioConverter` resampling,
    // so both paths share one conversion.
    EXPECT_EQ(manager.transcribe(file), manager.transcribe(std::span<const float>(converted)));
}

TEST(SenseVoiceManager, AudioWithoutAFeatureFrameGivesTheEmptyTextWithoutTheEncoder) {
    // Below one analysis window nothing runs; the scripted preprocessor's
    // frames are 560 samples, so it makes none of 400 or 559.
    for (const auto& [samples, preprocessed] :
         std::vector<std::pair<size_t, uint64_t>>{{0, 0}, {1, 0}, {399, 0}, {400, 1}, {559, 1}}) {
        const SenseVoiceManager manager = senseVoiceManager("Repository");
        // At 400 or more samples the preprocessor runs but yields no frames, and the text is empty
        // without any encoder call.
        EXPECT_EQ(manager.transcribe(std::vector<float>(samples, 0.5f)), "") << samples;
        EXPECT_EQ(manager.models().preprocessor->predictionCount(), preprocessed) << samples;
        EXPECT_EQ(manager.models().encoder->predictionCount(), 0u) << samples;
    }
}

// Each variant lacks an output or has one of the wrong rank, and must fail with a message naming
// it rather than reading out of bounds.
TEST(SenseVoiceManager, OutputsAreCheckedBeforeTheyAreRead) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no_features", "SenseVoice preprocessor produced no `features`"},
        {"no_ctc_logits", "SenseVoice encoder produced no `ctc_logits`"},
        {"rank2", "SenseVoice encoder output `ctc_logits` is too small"},
    };
    const std::vector<float> audio = senseVoicePicks({3, 4});
    for (const auto& [variant, message] : cases) {
        const SenseVoiceManager manager = senseVoiceManager("Variants/" + variant);
        const auto error = thrownBy<ASRError>([&] { manager.transcribe(std::span<const float>(audio)); });
        EXPECT_EQ(error.payload(), message) << variant;
    }
    // A tag runs from the last `<|` before a `|>`. `<|x|>` and the inner `<|d|>` are removed,
    // while the outer `<|c` … `e|>` and the unclosed `<|` at the end stay.
    EXPECT_EQ(SenseVoiceManager::removingTags("a<|x|>b<|c<|d|>e|>f<|"), "ab<|ce|>f<|");
}

namespace {

class SenseVoiceModelsTest : public HubTest {
protected:
    // Points XDG_DATA_HOME at the test's folder, so that `defaultModelsDirectory` and the
    // downloads land inside it.
    ScopedEnvironment dataHome{"XDG_DATA_HOME", models.path().string()};
    const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory() / "sensevoice-small";
};

}  // namespace

TEST_F(SenseVoiceModelsTest, DownloadsThePrecisionsEncoderAndLoadsIt) {
    hub.addFolderFromDisk(repo::remotePath(Repo::senseVoiceSmall), "", stackedFeatureFixture("SenseVoice/Repository"));
    // Only the fp32 encoder is fetched. The preprocessor runs on CPU only, the fp32 encoder may
    // use all units, and int8 uses CPU and Neural Engine.
    const auto manager = SenseVoiceManager::load(SenseVoiceEncoderPrecision::fp32, recordProgress());
    EXPECT_EQ(manager->language(), 0);
    EXPECT_EQ(manager->textNorm(), 15);
    EXPECT_EQ(manager->transcribe(senseVoicePicks({5, 7})), "你好");
    EXPECT_TRUE(logged("Downloading SenseVoice models from the model hub..."));
    EXPECT_TRUE(logged("Loaded SenseVoice (encoder: fp32, vocab: 10)"));
    EXPECT_EQ(manager->models().preprocessor->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(manager->models().encoder->configuration().computeUnits, coreml::MLComputeUnits::all);
    EXPECT_TRUE(fs::exists(folder / "SenseVoiceSmall_fp32.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "SenseVoiceSmall_int8.mlmodelc"));
    EXPECT_TRUE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::fp32));
    EXPECT_FALSE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::fp16));

    const size_t requests = hub.requests().size();
    // A second download finds the files and sends no new hub requests.
    SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp32);
    EXPECT_TRUE(logged("SenseVoice models already present at: " + folder.string()));
    EXPECT_EQ(hub.requests().size(), requests);

    const SenseVoiceModels int8 = SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision::int8);
    EXPECT_EQ(int8.encoder->configuration().computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);
    // The fp16 encoder bundle is `SenseVoiceSmall.mlmodelc`. Once it is removed, loading fp16 must
    // fail with its name.
    const auto missing = thrownBy<ASRError>([&] {
        fs::remove_all(folder / "SenseVoiceSmall.mlmodelc");
        SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::fp16);
    });
    EXPECT_EQ(missing.payload(), "SenseVoice model not found: SenseVoiceSmall");
}
