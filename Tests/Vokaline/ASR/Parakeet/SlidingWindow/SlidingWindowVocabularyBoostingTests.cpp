#include "Platform/CoreML/MLModel.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcRescoringSpotter.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowTestSupport.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"

#include <gtest/gtest.h>

using namespace vokaline;
using namespace vokaline::testing;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::TemporaryFolder;
namespace fs = std::filesystem;
using lorvane::testing::ctcFixtures;

namespace {

// The scripted CTC pair: the level of every 1280-sample frame picks the class
// that wins it. With fourteen vocabulary entries (the fixture tokenizer's
// "<unk>", "▁", "a" … "l") the blank is class 14, which the levels can spell too.
constexpr float blankLevel = 14.0f;
// "▁black" in the fixture tokenizer's ids: ▁ 1, a 2, b 3, c 4, k 12, l 13.
const std::vector<int64_t> blackIds = {1, 3, 13, 2, 4, 12};

CtcModels scriptedCtcModels(const std::string& pair = "standard") {
    Vocabulary vocabulary;
    const char* pieces[] = {"<unk>", "\u2581", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
    for (int64_t id = 0; id < 14; ++id) vocabulary[id] = pieces[id];
    return CtcModels{coreml::MLModel::load(ctcFixtures / "Scripted" / pair / "MelSpectrogram.mlmodelc"),
                     coreml::MLModel::load(ctcFixtures / "Scripted" / pair / "AudioEncoder.mlmodelc"),
                     CtcModels::defaultConfiguration(), vocabulary, CtcModelVariant::ctc110m};
}

CustomVocabularyContext boostingVocabulary(std::vector<CustomVocabularyTerm> terms, float minSimilarity = 0.5f) {
    return CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, minSimilarity, 0.54f, 3);
}

CustomVocabularyTerm black() {
    return CustomVocabularyTerm("black", std::nullopt, std::nullopt, std::nullopt, blackIds);
}

// `count` terms of three letters ("aaa", "aab", …).
std::vector<CustomVocabularyTerm> terms(size_t count) {
    std::vector<CustomVocabularyTerm> all;
    for (size_t i = 0; i < count; ++i) {
        const std::string text = {static_cast<char>('a' + i / 144 % 12), static_cast<char>('a' + i / 12 % 12),
                                  static_cast<char>('a' + i % 12)};
        all.emplace_back(text, std::nullopt, std::nullopt, std::nullopt,
                         std::vector<int64_t>{1, text[0] - 'a' + 2, text[1] - 'a' + 2, text[2] - 'a' + 2});
    }
    return all;
}

// `seconds` of blank frames, with "▁black" spelled from frame `first` on.
std::vector<float> spellingBlack(int64_t seconds, int64_t first) {
    std::vector<float> samples(static_cast<size_t>(seconds * samplesPerSecond), blankLevel);
    for (size_t k = 0; k < blackIds.size(); ++k)
        std::fill_n(samples.begin() + (first + static_cast<int64_t>(k)) * 1280, 1280, static_cast<float>(blackIds[k]));
    return samples;
}

class VocabularyBoosting : public ::testing::Test {
protected:
    void SetUp() override {
        // The CTC tokenizer lies in the default folder of the models' variant.
        fs::create_directories(tokenizerFolder());
        fs::copy_file(ctcFixtures / "Repositories" / "ctc110m" / "tokenizer.json",
                      tokenizerFolder() / "tokenizer.json");
    }
    fs::path tokenizerFolder() const { return CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m); }
    std::vector<std::string> lines() { return log->messages("SlidingWindowASR"); }
    bool logged(const std::string& line) {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    TemporaryFolder data;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", data.path().string()};
    platform::ScopedSystemLogRecorder log;
    std::shared_ptr<ProbedRecognizer> recognizer = ProbedRecognizer::make(std::make_shared<WindowScript>());
};

TEST_F(VocabularyBoosting, TheSettingsFollowTheVocabularyAndAFailedRescorerKeepsTheEarlierOne) {
    const CtcModels models = scriptedCtcModels();
    const struct {
        size_t terms;
        float minSimilarity;
        const char* line;
    } cases[] = {
        {10, 0.50f, "Vocabulary boosting configured with 10 terms (isLargeVocab: false)"},
        {11, 0.55f, "Vocabulary boosting configured with 11 terms (isLargeVocab: true)"},
        {101, 0.60f, "Vocabulary boosting configured with 101 terms (isLargeVocab: true)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        recognizer->configureVocabularyBoosting(boostingVocabulary(terms(c.terms)), models);
        const auto boosting = recognizer->boosting();
        ASSERT_TRUE(boosting.sizeConfig && boosting.spotter && boosting.rescorer && boosting.vocabulary);
        EXPECT_FLOAT_EQ(boosting.sizeConfig->minSimilarity, c.minSimilarity);
        EXPECT_FLOAT_EQ(boosting.sizeConfig->cbw, 4.5f);
        EXPECT_EQ(boosting.spotter->blankId(), 14);
        EXPECT_EQ(boosting.rescorer->vocabulary().terms.size(), c.terms);
        const auto* wrapped = dynamic_cast<const CtcRescoringSpotter*>(boosting.rescorer->spotter().get());
        ASSERT_NE(wrapped, nullptr);
        EXPECT_EQ(&wrapped->spotter(), boosting.spotter.get());
        EXPECT_TRUE(logged(c.line));
    }

    // Without the tokenizer the rescorer cannot be built: the new vocabulary,
    // spotter and size settings stay, and so does the earlier rescorer.
    const auto earlier = recognizer->boosting();
    fs::remove(tokenizerFolder() / "tokenizer.json");
    EXPECT_THROW(recognizer->configureVocabularyBoosting(boostingVocabulary(terms(3)), models), CtcTokenizer::Error);
    const auto failed = recognizer->boosting();
    EXPECT_EQ(failed.vocabulary->terms.size(), 3u);
    EXPECT_NE(failed.spotter, earlier.spotter);
    EXPECT_FLOAT_EQ(failed.sizeConfig->minSimilarity, 0.5f);
    EXPECT_EQ(failed.rescorer, earlier.rescorer);
}

TEST_F(VocabularyBoosting, AWindowsMisspeltWordBecomesTheTermItsAudioSpells) {
    recognizer->configureVocabularyBoosting(boostingVocabulary({black()}), scriptedCtcModels());
    const auto audio = spellingBlack(2, 5);
    const std::vector<TokenTiming> timings = {{"\u2581blak", 1, 0.40, 0.88, 0.9f}};
    log->setEnabled(platform::SystemLogType::debug, true);

    const auto output = recognizer->rescoreWindow("blak", timings, audio);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->text, "black");
    ASSERT_FALSE(output->replacements.empty());
    EXPECT_EQ(output->replacements[0].replacementWord, "black");
    EXPECT_TRUE(logged("Vocabulary rescoring applied " + std::to_string(output->replacements.size()) +
                       " replacement(s) in streaming chunk"));
    EXPECT_TRUE(logged("  'blak' \u2192 'black'"));

    // Left alone: no tokens, or no audio (no log-probabilities).
    EXPECT_EQ(recognizer->rescoreWindow("blak", {}, audio), std::nullopt);
    EXPECT_EQ(recognizer->rescoreWindow("blak", timings, {}), std::nullopt);
    EXPECT_TRUE(logged("Vocabulary rescoring skipped: no log probs from CTC"));
    // Nothing to change: the word already is the term.
    EXPECT_EQ(recognizer->rescoreWindow("black", {{"\u2581black", 1, 0.40, 0.88, 0.9f}}, audio), std::nullopt);

    // A spotter that fails leaves the window as it is.
    recognizer->configureVocabularyBoosting(boostingVocabulary({black()}), scriptedCtcModels("noFeatures"));
    EXPECT_EQ(recognizer->rescoreWindow("blak", timings, audio), std::nullopt);
    const auto all = lines();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                            [](const std::string& line) { return line.starts_with("Vocabulary rescoring failed: "); }));
}

TEST_F(VocabularyBoosting, OnlyConfirmedWindowsAreRescoredAndTheFinalTextCarriesTheTerm) {
    // Windows start at 0, 9, 20, 31 and 42 s; the first is confirmed with "blak" on its frame 5, the
    // fourth stays volatile (low confidence) with "blak" too.
    AsrModels models = letterModels();
    models.vocabulary[1] = "\u2581blak";
    const auto windows = std::make_shared<WindowScript>(
        std::vector<WindowScript::Answer>{{{1}, {5}}, {{}}, {{}}, {{1}, {30}, {0.5f}}, {{}}, {{}}});
    auto boosted = std::make_shared<ProbedRecognizer>(SlidingWindowAsrConfig::defaultConfig(), windows);
    boosted->loadModels(models);
    const CtcModels ctc = scriptedCtcModels();
    boosted->configureVocabularyBoosting(boostingVocabulary({black()}), ctc);
    ctc.encoder->resetPredictionCount();

    // Window-relative frame 4 on: the token on frame 5 starts at (5 - 1) × 0.08 s.
    boosted->startStreaming();
    feed(*boosted, spellingBlack(57, 4));
    EXPECT_EQ(boosted->finish(), "black blak");
    EXPECT_EQ(ctc.encoder->predictionCount(), 1u);
}

}  // namespace
