/*
 * Runs the whole StyleTTS2 synthesizer on fixture models installed in a temporary folder, some
 * swapped for variants through replacements. Samples are compared with reference values computed
 * from the ids, mel, style weights and seed. Further tests check the logged alignment, the trimmed
 * tail and that equal seeds give equal samples. Bad inputs must fail before any model runs, and a
 * faulty stage must fail with a message naming that stage.
 */
#include "Platform/CoreML/MLModel.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2FixtureSet.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

using namespace vokaline;
using namespace vokaline::testing;
using coreml::MLComputeUnits;
using lorvane::testing::TemporaryFolder;
using Int32Ids = std::vector<std::int32_t>;
using Floats = std::vector<float>;
namespace fs = std::filesystem;

namespace {

// Twelve tokens whose durations add up to 95 frames.
const Int32Ids twelveTokens = {0, 9, 19, 29, 39, 49, 59, 69, 79, 12, 3, 6};

Int32Ids tokens(int count) {
    Int32Ids ids(count);
    // Ids stay within 0...176, the range the synthesizer accepts, and vary with position.
    for (int i = 0; i < count; ++i) ids[i] = (i * 37 + 11) % 177;
    return ids;
}

Floats melOf(int frames) {
    // Holds 80 × frames values, cycling through 97 steps upward from -1.5.
    Floats mel(80 * frames);
    for (size_t i = 0; i < mel.size(); ++i) mel[i] = -1.5f + 0.01f * static_cast<float>(i % 97);
    return mel;
}

using Replacements = std::vector<std::pair<std::string, std::string>>;

struct LoadedSet {
    // Members are built in declaration order, so folder exists before store takes its path, and
    // store exists before synthesizer takes it. The body then installs the models and loads them.
    // Reordering the members would hand store the path of a folder not yet built.
    explicit LoadedSet(const Replacements& replacements = {}) {
        installStyleTTS2Set(folder.path(), replacements);
        store->loadIfNeeded();
    }
    TemporaryFolder folder;
    std::shared_ptr<StyleTTS2ModelStore> store =
        std::make_shared<StyleTTS2ModelStore>(folder.path(), MLComputeUnits::cpuOnly);
    StyleTTS2Synthesizer synthesizer{store};
};

void expectFixtureSamples(const Floats& samples, const Int32Ids& ids, const Floats& mel, float alpha, float beta,
                          std::uint64_t seed) {
    const std::vector<double> expected = fixtureSamples(ids, mel, alpha, beta, seed);
    ASSERT_EQ(samples.size(), expected.size()) << ids.size() << " tokens";
    // Every 37th sample and the last one are compared, within 2e-3.
    for (size_t i = 0; i < expected.size(); i += 37) ASSERT_NEAR(samples[i], expected[i], 2e-3) << i;
    EXPECT_NEAR(samples.back(), expected.back(), 2e-3);
}

// Only StyleTTS2Error is caught, so other exceptions still escape; a call that returns gives "no
// error".
std::string synthesisFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const StyleTTS2Error& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

// The fixture models check what they are fed (masks, lengths, padding, noise
// rows, styles, the aligned and shifted features) and pass it on, so the
// samples show every input of every stage.
TEST(StyleTTS2Synthesizer, RunsTheChainAtEveryFixedLength) {
    // The lengths cover the base 57, a padded bucket, the largest bucket and a single token, with
    // mixed, all-predicted and all-reference style weights.
    LoadedSet set;
    struct Case {
        Int32Ids ids;
        float alpha, beta;
        std::uint64_t seed;
    };
    const std::vector<Case> cases = {
        {twelveTokens, 0.3f, 0.7f, 42}, {tokens(57), 0.5f, 0.5f, 7},  // the base length, nothing padded
        {tokens(58), 0.3f, 0.7f, 1},                                  // bucket 64: six zero ids, six zero mask entries
        {tokens(128), 1.0f, 1.0f, 9},                                 // only the predicted style
        {tokens(256), 0.0f, 0.0f, 3},                                 // only the reference style
        {Int32Ids{0}, 0.3f, 0.7f, 5},
    };
    const Floats mel = melOf(3);
    for (const Case& c : cases)
        expectFixtureSamples(set.synthesizer.synthesize(c.ids, mel, 3, c.alpha, c.beta, c.seed), c.ids, mel, c.alpha,
                             c.beta, c.seed);
}

TEST(StyleTTS2Synthesizer, LogsTheAlignmentAndTrimsTheTail) {
    platform::ScopedSystemLogRecorder log;
    LoadedSet set;
    const Floats samples = set.synthesizer.synthesize(twelveTokens, melOf(2), 2, 0.3f, 0.7f, 1);
    // The alignment is logged once per call, at the info level.
    EXPECT_EQ(log->messages("StyleTTS2Synthesizer"),
              std::vector<std::string>{"StyleTTS2 alignment: 12 tokens \u2192 95 frames"});
    EXPECT_TRUE(log->contains(platform::SystemLogType::info, "StyleTTS2 alignment: 12 tokens \u2192 95 frames"));
    // Three hundred samples per frame, less a 50-sample tail: 95 × 300 − 50 = 28450.
    EXPECT_EQ(samples.size(), 95u * 300 - 50);

    LoadedSet short30(Replacements{{"decoder_upsample_fp16.mlmodelc", "decoder_upsample_30"}});
    // With the decoder_upsample_30 variant, nothing is left after trimming.
    EXPECT_TRUE(short30.synthesizer.synthesize(twelveTokens, melOf(2), 2, 0.3f, 0.7f, 1).empty());
    LoadedSet long7350(Replacements{{"decoder_upsample_fp16.mlmodelc", "decoder_upsample_7350"}});
    const Floats trimmed = long7350.synthesizer.synthesize(twelveTokens, melOf(2), 2, 0.3f, 0.7f, 1);
    // 7300 samples remain and equal the start of the full run, so trimming only takes samples off
    // the end.
    ASSERT_EQ(trimmed.size(), 7300u);
    EXPECT_EQ(trimmed, Floats(samples.begin(), samples.begin() + 7300));
}

TEST(StyleTTS2Synthesizer, EqualSeedsGiveEqualSamples) {
    LoadedSet set;
    const Int32Ids ids = tokens(20);
    const Floats mel = melOf(4);
    const auto run = [&](std::uint64_t seed, float alpha, float beta) {
        return set.synthesizer.synthesize(ids, mel, 4, alpha, beta, seed);
    };
    EXPECT_EQ(run(5, 0.3f, 0.7f), run(5, 0.3f, 0.7f));
    // Seed 0 and 0xDEADBEEFCAFEBABE give equal samples, as their noise streams are equal.
    EXPECT_EQ(run(0, 0.3f, 0.7f), run(0xDEADBEEFCAFEBABEull, 0.3f, 0.7f));
    EXPECT_NE(run(5, 0.3f, 0.7f), run(6, 0.3f, 0.7f));
    // With only the reference style, the noise has nothing to reach.
    EXPECT_EQ(run(5, 0.0f, 0.0f), run(6, 0.0f, 0.0f));
    EXPECT_NE(run(5, 1.0f, 1.0f), run(6, 1.0f, 1.0f));
}

TEST(StyleTTS2Synthesizer, ReadsFloat16LogitsInPaddedRowsLikePlainOnes) {
    platform::ScopedSystemLogRecorder log;
    LoadedSet plain;
    LoadedSet half(Replacements{{"duration_predictor_fp16.mlmodelc", "duration_float16_logits"}});
    const Floats mel = melOf(3);
    // Float16 logits in padded rows must round to the same durations, so the samples are exactly
    // equal.
    EXPECT_EQ(half.synthesizer.synthesize(twelveTokens, mel, 3, 0.3f, 0.7f, 4),
              plain.synthesizer.synthesize(twelveTokens, mel, 3, 0.3f, 0.7f, 4));
    // One alignment message for each of the two runs.
    EXPECT_EQ(log->messages("StyleTTS2Synthesizer"),
              std::vector<std::string>(2, "StyleTTS2 alignment: 12 tokens \u2192 95 frames"));
}

TEST(StyleTTS2Synthesizer, RefusesBadInputsBeforeAnyModelRuns) {
    LoadedSet set;
    const Floats mel = melOf(2);
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { set.synthesizer.synthesize(Int32Ids{}, mel, 2, 0.3f, 0.7f, 1); },
         "StyleTTS2 tokens tensor shape mismatch: expected [1, 1...256], got [1, 0]"},
        {[&] { set.synthesizer.synthesize(tokens(257), mel, 2, 0.3f, 0.7f, 1); },
         "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256)."},
        {[&] {
             set.synthesizer.synthesize(Int32Ids{0, 5, 177}, mel, 2, 0.3f, 0.7f, 1);
         },
         "StyleTTS2 tokens tensor shape mismatch: expected ids in 0...176, got 177 at index 2"},
        {[&] { set.synthesizer.synthesize(Int32Ids{-1}, mel, 2, 0.3f, 0.7f, 1); },
         "StyleTTS2 tokens tensor shape mismatch: expected ids in 0...176, got -1 at index 0"},
        {[&] {
             set.synthesizer.synthesize(Int32Ids{0, 5}, mel, 3, 0.3f, 0.7f, 1);
         },
         "StyleTTS2 mel tensor shape mismatch: expected [1, 1, 80, 3], got 160 values"},
        {[&] {
             set.synthesizer.synthesize(Int32Ids{0, 5}, Floats{}, 0, 0.3f, 0.7f, 1);
         },
         "StyleTTS2 mel tensor shape mismatch: expected [1, 1, 80, 0], got 0 values"},
    };
    // Each case fails in validation: no tokens, 257 tokens beyond the largest bucket, ids outside
    // 0...176, and a mel whose value count is not 80 × frames (160 values for three frames, or
    // zero frames).
    for (const auto& [call, message] : cases) EXPECT_EQ(synthesisFailure(call), message);
    // No model was asked for a prediction, so every refusal came before inference.
    for (const auto& model : {set.store->textEncoder(), set.store->bert(), set.store->refEncoder(),
                              set.store->fusedDiffusionSampler(), set.store->durationPredictor()})
        EXPECT_EQ(model->predictionCount(), 0u);
}

TEST(StyleTTS2Synthesizer, ReportsEachStagesFailure) {
    const Floats mel = melOf(2);
    const auto run = [&](LoadedSet& set, int count) {
        return synthesisFailure([&] { set.synthesizer.synthesize(tokens(count), mel, 2, 0.3f, 0.7f, 1); });
    };
    LoadedSet wrongBert(Replacements{{"bert_fp16_t64.mlmodelc", "bert_wrong_d_en"}});
    // Sixty tokens pad to bucket 64, so bert's d_en must be 64 wide, but the variant hands back
    // 57.
    EXPECT_EQ(run(wrongBert, 60), "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 64], got [1, 768, 57]");
    LoadedSet threeOutputs(Replacements{{"duration_predictor_fp16.mlmodelc", "duration_three_outputs"}});
    EXPECT_EQ(run(threeOutputs, 10), "StyleTTS2 duration_predictor inference failed: expected 2 outputs, got 3");
    LoadedSet wrongCount(Replacements{{"decoder_pre_fp16.mlmodelc", "decoder_pre_wrong_count"}});
    const Int32Ids ten = tokens(10);
    const int frames = fixtureFrames(ten);
    // decoder_pre must give 512 channels of 2 × frames values, while the variant gives only 512 ×
    // frames values.
    EXPECT_EQ(run(wrongCount, 10), "StyleTTS2 decoder_pre tensor shape mismatch: expected [1, 512, " +
                                       std::to_string(2 * frames) + "], got " + std::to_string(512 * frames) +
                                       " values");
    // Durations beyond ten minutes of speech are refused before the alignment is built.
    LoadedSet tooLong(Replacements{{"duration_predictor_fp16.mlmodelc", "duration_200_frames"}});
    // 241 tokens at 200 frames each total 48200, over the 48000-frame cap that the message puts at
    // 600 s.
    EXPECT_EQ(run(tooLong, 241),
              "StyleTTS2 duration_predictor inference failed: durations total 48200 frames, more than 48000 (600 s)");
    // The cap is checked before later stages, so fusedF0nHarSource never ran.
    EXPECT_EQ(tooLong.store->fusedF0nHarSource()->predictionCount(), 0u);
    // A reference encoder that takes other inputs: its prediction fails.
    LoadedSet wrongInputs;
    // The ref encoder is replaced by a copy of the text encoder, and a fresh store then loads the
    // folder again.
    fs::remove_all(wrongInputs.folder.path() / "styletts2/ref_encoder_fp16.mlmodelc");
    fs::copy(styleTTS2Fixtures / "styletts2/text_encoder_fp16.mlmodelc",
             wrongInputs.folder.path() / "styletts2/ref_encoder_fp16.mlmodelc", fs::copy_options::recursive);
    auto reloaded = std::make_shared<StyleTTS2ModelStore>(wrongInputs.folder.path(), MLComputeUnits::cpuOnly);
    reloaded->loadIfNeeded();
    const std::string message =
        synthesisFailure([&] { StyleTTS2Synthesizer(reloaded).synthesize(tokens(10), mel, 2, 0.3f, 0.7f, 1); });
    // Only the prefix naming the stage is fixed here.
    EXPECT_TRUE(message.starts_with("StyleTTS2 ref_encoder inference failed: ")) << message;

    // A store that never loaded, or one emptied, has no models to give.
    TemporaryFolder empty;
    // A store over an empty folder that never loaded makes synthesis fail with the initialization
    // message.
    const auto unloaded = std::make_shared<StyleTTS2ModelStore>(empty.path(), MLComputeUnits::cpuOnly);
    EXPECT_EQ(synthesisFailure([&] { StyleTTS2Synthesizer(unloaded).synthesize(tokens(10), mel, 2, 0.3f, 0.7f, 1); }),
              "StyleTTS2 manager has not been initialized. Call initialize() first.");
}
