/*
 * Tests run `CtcKeywordSpotter` on scripted CoreML model pairs that turn each 1280-sample frame's
 * mean level into a winning class, plus a probe class that exposes the encoder's frame count.
 * Audio up to 240000 samples is one model input. Longer audio is cut into inputs that overlap by
 * 32000 samples, and their shared frames are averaged in probability space. Further cases check
 * how the declared mel and encoder inputs and outputs are read, the error text of each model
 * fault, and the term-length and token rules that decide which terms are searched. They also check
 * the score floor a detection must beat and the clipped window of the constrained score. Helpers
 * build frame-levelled audio or log-probability matrices and read the winner and probe back from a
 * frame.
 */
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.h"
#include "TestPaths.h"
#include "Vokaline/Support/FloatLimits.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using Matrix = std::vector<std::vector<float>>;
namespace fs = std::filesystem;
using lorvane::testing::infinity;
using lorvane::testing::largestFloat;

namespace {

// The scripted model pairs: the mean level of every 1280-sample frame picks
// the class that wins it (0 ... 14), and class 15 is a probe whose
// log-probability reveals the encoder's "mel_length" plus the sum of the
// samples at or past "audio_length".
const fs::path scriptedCtcFolder = fs::path(VOKALINE_CTC_MODELS_DIR) / "Scripted";
// Samples per frame of the scripted models, so a level written over samples [n*1280, (n+1)*1280)
// decides frame n.
constexpr int64_t kFrame = 1280;
// The largest single model input, which matches `maxModelSamples()` below.
constexpr int64_t kWindow = 240000;
// Index of the probe class, which `winner` leaves out of its search.
constexpr size_t kProbe = 15;
constexpr double kFullFrameDuration = 240000.0 / 188.0 / 16000.0;

// Pairs the scripted mel and encoder models from the named folders with the default configuration
// and the ctc110m variant. The two names differ only when a test needs a deliberate mismatch.
CtcModels scriptedModels(const std::string& melPair, const std::string& encoderPair) {
    return CtcModels{coreml::MLModel::load(scriptedCtcFolder / melPair / "MelSpectrogram.mlmodelc"),
                     coreml::MLModel::load(scriptedCtcFolder / encoderPair / "AudioEncoder.mlmodelc"),
                     CtcModels::defaultConfiguration(),
                     {},
                     CtcModelVariant::ctc110m};
}
CtcModels scriptedModels(const std::string& pair) { return scriptedModels(pair, pair); }

// Each model input costs one mel and one encoder prediction, so one input counts 2 and two inputs
// count 4.
uint64_t modelPredictions(const CtcModels& models) {
    return models.melSpectrogram->predictionCount() + models.encoder->predictionCount();
}

// `length` samples of silence with the given 1280-sample frames at a level.
std::vector<float> spelled(size_t length, const std::map<int64_t, float>& frameLevels) {
    // Every sample not named in `frameLevels` stays at level 0.
    std::vector<float> samples(length, 0.0f);
    // The `i < length` bound clips a frame that runs past the end, so a partial last frame is
    // filled only up to `length`.
    for (const auto& [frame, level] : frameLevels)
        for (int64_t i = frame * kFrame; i < (frame + 1) * kFrame && i < static_cast<int64_t>(length); ++i)
            samples[static_cast<size_t>(i)] = level;
    return samples;
}

// Stops at `kProbe`, so the probe's value can never be chosen as the winning class.
size_t winner(const std::vector<float>& frame) {
    return static_cast<size_t>(std::max_element(frame.begin(), frame.begin() + kProbe) - frame.begin());
}

// The probe's value at a frame of whole level: log p(15) - log p(winner)
// is the probe logit, "mel_length" + leak - 1000.
long probe(const std::vector<float>& frame) { return std::lround(frame[kProbe] - frame[winner(frame)] + 1000.0f); }

// Every test shares these fixed thresholds. Only the minimum term length, counted in characters by
// the skipping test, varies between calls.
CustomVocabularyContext vocabularyContext(std::vector<CustomVocabularyTerm> terms, int64_t minTermLength = 3) {
    return CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, minTermLength);
}

// Passes the ids as the term's CTC ids and leaves the other id lists empty, so spotting uses
// exactly these tokens.
CustomVocabularyTerm ctcTerm(const std::string& text, std::vector<int64_t> ids) {
    return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, std::move(ids));
}

// Frames of 16 classes at -30 but for one class at the given value.
Matrix logProbFrames(const std::vector<std::pair<size_t, float>>& strong) {
    // Each pair yields one frame of 16 classes, so class indices 0 to 15 are valid here.
    Matrix matrix;
    for (const auto& [cls, value] : strong) {
        std::vector<float> frame(16, -30.0f);
        frame[cls] = value;
        matrix.push_back(frame);
    }
    return matrix;
}

template <class Call>
std::string spotterFailure(Call&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

// Tolerance is the larger of 1e-4 and `relative` times the expected magnitude. Using ASSERT stops
// at the first mismatching frame or class.
void expectSameMatrix(const Matrix& actual, const Matrix& expected, float relative, const std::string& label) {
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (size_t t = 0; t < actual.size(); ++t) {
        ASSERT_EQ(actual[t].size(), expected[t].size()) << label;
        for (size_t v = 0; v < actual[t].size(); ++v)
            ASSERT_NEAR(actual[t][v], expected[t][v], std::max(1e-4f, relative * std::fabs(expected[t][v])))
                << label << " frame " << t << " class " << v;
    }
}

}  // namespace

TEST(CtcKeywordSpotter, StartsWithTheDefaultSettingsAndLogsNothing) {
    // Captures system log messages for this scope, so the check below can show the spotter wrote
    // none.
    platform::ScopedSystemLogRecorder recorder;
    const CtcKeywordSpotter spotter(scriptedModels("standard"), 1024);
    EXPECT_EQ(spotter.logger().category(), "CtcKeywordSpotter");
    EXPECT_EQ(spotter.blankId(), 1024);
    EXPECT_EQ(spotter.sampleRate(), 16000);
    EXPECT_EQ(spotter.maxModelSamples(), 240000);
    EXPECT_EQ(spotter.chunkOverlapSamples(), 32000);
    EXPECT_FALSE(spotter.debugMode());
    EXPECT_EQ(spotter.temperature(), 1.0f);
    EXPECT_EQ(spotter.blankBias(), 0.0f);
    // 300000 samples force the chunked path, which must also stay silent while debug mode is off.
    spotter.spotKeywordsWithLogProbs(spelled(300000, {{3, 4.0f}}), vocabularyContext({ctcTerm("term", {4})}));
    EXPECT_TRUE(recorder->messages("CtcKeywordSpotter").empty());

    CtcModels incomplete = scriptedModels("standard");
    // With the encoder gone, construction fails with `std::invalid_argument` before any spotting.
    incomplete.encoder.reset();
    EXPECT_THROW({ CtcKeywordSpotter spotter(incomplete, 0); }, std::invalid_argument);
}

TEST(CtcKeywordSpotter, FindsSpelledTermsTermByTermAndByStart) {
    const CtcKeywordSpotter spotter(scriptedModels("standard"), 0);
    const auto audio = spelled(kWindow, {{5, 7.0f}, {10, 3.0f}, {11, 5.0f}, {30, 3.0f}, {31, 5.0f}});
    // "twice" needs tokens 3 then 5, which frames 10–11 and 30–31 spell. "once" needs token 7,
    // from frame 5. Nothing spells token 9.
    const auto result = spotter.spotKeywordsWithLogProbs(
        audio, vocabularyContext({ctcTerm("twice", {3, 5}), ctcTerm("once", {7}), ctcTerm("absent", {9})}));
    ASSERT_EQ(result.totalFrames, 188);
    EXPECT_EQ(result.logProbs.size(), 188u);
    EXPECT_DOUBLE_EQ(result.frameDuration, kFullFrameDuration);

    struct Expected {
        std::string term;
        int64_t start, end;
    };
    // Detections are grouped by term in the order the context lists them, then by start, and the
    // end frame is exclusive. Frames 10 and 11 give the span 10 to 12.
    const std::vector<Expected> expected = {{"twice", 10, 12}, {"twice", 30, 32}, {"once", 5, 6}};
    ASSERT_EQ(result.detections.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& detection = result.detections[i];
        EXPECT_EQ(detection.term.text(), expected[i].term);
        EXPECT_EQ(detection.startFrame, expected[i].start);
        EXPECT_EQ(detection.endFrame, expected[i].end);
        EXPECT_EQ(detection.totalFrames, 188);
        EXPECT_DOUBLE_EQ(detection.startTime, kFullFrameDuration * static_cast<double>(expected[i].start));
        EXPECT_DOUBLE_EQ(detection.endTime, kFullFrameDuration * static_cast<double>(expected[i].end));
        EXPECT_GT(detection.score, -0.1f);
    }
}

TEST(CtcKeywordSpotter, RunsOneInputUpToFifteenSecondsAndChunksBeyond) {
    const CtcModels models = scriptedModels("standard");
    const CtcKeywordSpotter spotter(models, 0);
    const auto terms = vocabularyContext({ctcTerm("term", {4})});

    // Empty audio returns early without touching either model, which is why the prediction count
    // stays at 0.
    const auto empty = spotter.spotKeywordsWithLogProbs({}, terms);
    EXPECT_TRUE(empty.detections.empty() && empty.logProbs.empty());
    EXPECT_EQ(empty.frameDuration, 0.0);
    EXPECT_EQ(empty.totalFrames, 0);
    EXPECT_EQ(modelPredictions(models), 0u);

    EXPECT_EQ(spotter.spotKeywordsWithLogProbs(spelled(kWindow, {}), terms).totalFrames, 188);
    EXPECT_EQ(modelPredictions(models), 2u);

    // One sample more: a second input from 208000 to the end, whose 26th
    // frame holds that last sample alone (level 4) and follows the 25 frames
    // that overlap the first input.
    models.melSpectrogram->resetPredictionCount();
    models.encoder->resetPredictionCount();
    // The second input starts at 240000 − 32000 = 208000 and holds 32001 samples.
    auto audio = spelled(kWindow + 1, {});
    // Only the last sample is nonzero, so the mean over its 1280-sample frame is 4 × 1280 / 1280 =
    // 4, and that frame's winner is class 4.
    audio.back() = 4.0f * kFrame;
    const auto result = spotter.spotKeywordsWithLogProbs(audio, terms);
    EXPECT_EQ(modelPredictions(models), 4u);
    // 188 + 26 − 25: the 25 frames of the 2 s overlap are merged, not added twice.
    ASSERT_EQ(result.totalFrames, 189);
    EXPECT_EQ(winner(result.logProbs[188]), 4u);
    EXPECT_EQ(probe(result.logProbs[188]), 26);  // ceil(32001 / 1280) frames, nothing past the samples
    EXPECT_DOUBLE_EQ(result.frameDuration, kFullFrameDuration);
}

TEST(CtcKeywordSpotter, AudioInputFollowsTheModelsDeclaration) {
    // One second at level 3: 13 frames stay (1276.6 samples a frame), the
    // front end is told 16000 samples, and everything past them is zero.
    for (const std::string pair : {"standard", "audioRank1", "audioFloat16"}) {
        // The three pairs declare the audio input in different forms. The results must agree
        // anyway.
        const CtcKeywordSpotter spotter(scriptedModels(pair), 0);
        const auto result = spotter.spotKeywordsWithLogProbs(std::vector<float>(16000, 3.0f), vocabularyContext({}));
        ASSERT_EQ(result.totalFrames, 13) << pair;
        EXPECT_DOUBLE_EQ(result.frameDuration, 16000.0 / 13.0 / 16000.0) << pair;
        // Frame 12 covers samples 15360 to 16639, of which only half are at level 3, so only the
        // twelve whole frames are checked.
        for (size_t t = 0; t < 12; ++t) EXPECT_EQ(winner(result.logProbs[t]), 3u) << pair << " frame " << t;
        // The probe gives 13 here: the spotter zeroes the array past the 16000 real samples, so
        // nothing leaks into the sum.
        EXPECT_EQ(probe(result.logProbs[0]), 13) << pair;
    }

    // The probe does show samples past "audio_length" when a caller leaves
    // them there: the models run directly on an array with 2.5 beyond 16000.
    const CtcModels models = scriptedModels("standard");
    // Builds the mel input by hand, a [1, 240000] float array with level 3 up to sample 16000 and
    // a stray 2.5 at sample 20000.
    auto audio =
        std::make_shared<coreml::MLMultiArray>(std::vector<int64_t>{1, kWindow}, coreml::MLMultiArrayDataType::Float32);
    for (int64_t i = 0; i < 16000; ++i) audio->setValue(i, 3.0);
    audio->setValue(int64_t{20000}, 2.5);
    auto length = std::make_shared<coreml::MLMultiArray>(std::vector<int64_t>{1}, coreml::MLMultiArrayDataType::Int32);
    // The declared length stays 16000, so the 2.5 sits past it and should show up in the probe.
    length->setValue(int64_t{0}, 16000);
    const auto mel = models.melSpectrogram->prediction(coreml::MLDictionaryFeatureProvider(
        {{"audio", coreml::MLFeatureValue(audio)}, {"audio_length", coreml::MLFeatureValue(length)}}));
    auto one =
        std::make_shared<coreml::MLMultiArray>(std::vector<int64_t>{1, 1, 1, 1}, coreml::MLMultiArrayDataType::Float16);
    one->setValue(int64_t{0}, 1.0);
    const auto encoded = models.encoder->prediction(
        coreml::MLDictionaryFeatureProvider({{"melspectrogram_features", *mel->featureValue("melspectrogram_features")},
                                             {"mel_length", *mel->featureValue("mel_length")},
                                             {"input_1", coreml::MLFeatureValue(one)}}));
    const auto head = encoded->featureValue("ctc_head_raw_output")->multiArrayValue();
    // The probe logit is measured against class 3, which wins this frame. Adding 1000 undoes the
    // model's offset, which leaves 13 frames plus the 2.5 leak.
    const double probeLogit = head->value({0, 0, int64_t{kProbe}}) - head->value({0, 0, 3});
    EXPECT_NEAR(probeLogit + 1000.0, 13 + 2.5, 1e-3);
}

TEST(CtcKeywordSpotter, MelFrameCountFeedsTheEncoder) {
    struct Case {
        std::string pair;
        long melLength;
    };
    // With the output: ceil(16000 / 1280); without it: the features' last
    // dimension; with four-dimensional features their third dimension.
    for (const Case& c : {Case{"standard", 13}, Case{"noMelLength", 188}, Case{"features4d", 50}}) {
        const CtcKeywordSpotter spotter(scriptedModels(c.pair), 0);
        const auto result = spotter.spotKeywordsWithLogProbs(std::vector<float>(16000, 3.0f), vocabularyContext({}));
        // The frame count of the result does not change in any case, only what the encoder is
        // told.
        ASSERT_EQ(result.totalFrames, 13) << c.pair;
        EXPECT_EQ(probe(result.logProbs[0]), c.melLength) << c.pair;
    }
}

TEST(CtcKeywordSpotter, EncoderOutputIsReadInEveryDeclaredForm) {
    // Levels at frames 2, 3, 100 and 187 make several classes win, so a misread output layout
    // would move a winner.
    const auto audio = spelled(kWindow, {{2, 6.0f}, {3, 9.0f}, {100, 14.0f}, {187, 1.0f}});
    const auto reference =
        CtcKeywordSpotter(scriptedModels("standard"), 0).spotKeywordsWithLogProbs(audio, vocabularyContext({}));
    struct Case {
        std::string pair;
        float relative;
    };
    // Each pair declares the CTC head output in another shape or name. The float16 pair is
    // compared at a looser relative tolerance, since half precision carries fewer digits.
    for (const Case& c : {Case{"outputRank4", 1e-6f}, Case{"onlyCtcHeadOutput", 1e-6f}, Case{"bothOutputs", 1e-6f},
                          Case{"float16Padded", 2e-3f}}) {
        const auto result =
            CtcKeywordSpotter(scriptedModels(c.pair), 0).spotKeywordsWithLogProbs(audio, vocabularyContext({}));
        expectSameMatrix(result.logProbs, reference.logProbs, c.relative, c.pair);
    }
}

TEST(CtcKeywordSpotter, ModelFailuresAreReported) {
    struct Case {
        std::string melPair, encoderPair, message;
    };
    const Case cases[] = {
        {"noFeatures", "noFeatures",
         "ASR processing failed: Missing melspectrogram_features from CTC MelSpectrogram model"},
        {"melLengthZero", "melLengthZero", "ASR processing failed: Invalid mel_length for CTC encoder input"},
        {"noCtcOutput", "noCtcOutput",
         "ASR processing failed: Missing CTC head output from encoder model (expected ctc_head_raw_output or "
         "ctc_head_output)"},
        {"outputRank2", "outputRank2", "ASR processing failed: Unexpected CTC output rank: [1, 188]"},
    };
    // A 100-sample input is enough to reach each model fault in its first input.
    for (const Case& c : cases) {
        const CtcKeywordSpotter spotter(scriptedModels(c.melPair, c.encoderPair), 0);
        EXPECT_EQ(spotterFailure([&] { spotter.spotKeywordsWithLogProbs(std::vector<float>(100, 1.0f), vocabularyContext({})); }),
                  c.message);
    }

    // The runtime's own error passes unchanged: this encoder wants
    // four-dimensional features.
    const CtcKeywordSpotter mismatched(scriptedModels("standard", "features4d"), 0);
    EXPECT_THROW(mismatched.spotKeywordsWithLogProbs(std::vector<float>(100, 1.0f), vocabularyContext({})),
                 coreml::MLModelError);

    // A failing later input ends the whole run: the tail input of 240001
    // samples reports a frame count below 1 to this encoder.
    const CtcModels models = scriptedModels("melLengthShort");
    const CtcKeywordSpotter spotter(models, 0);
    // A single full input succeeds, showing that the fault lies only in the tail input.
    EXPECT_EQ(spotter.spotKeywordsWithLogProbs(std::vector<float>(kWindow, 1.0f), vocabularyContext({})).totalFrames, 188);
    models.melSpectrogram->resetPredictionCount();
    models.encoder->resetPredictionCount();
    EXPECT_EQ(
        spotterFailure([&] { spotter.spotKeywordsWithLogProbs(std::vector<float>(kWindow + 1, 1.0f), vocabularyContext({})); }),
        "ASR processing failed: Invalid mel_length for CTC encoder input");
    // Mel and encoder for the first input and mel for the second make 3 predictions. The run stops
    // before the second encoder call.
    EXPECT_EQ(modelPredictions(models), 3u);
}

TEST(CtcKeywordSpotter, LongAudioMergesOverlappingChunksByLogMean) {
    std::vector<float> audio(300000);
    // Frame n gets level n mod 7, so winners cycle through classes 0 to 6 and any misaligned merge
    // would show.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>((i / kFrame) % 7);
    const CtcKeywordSpotter spotter(scriptedModels("standard"), 0);
    const auto merged = spotter.spotKeywordsWithLogProbs(audio, vocabularyContext({}));
    const auto first = spotter.spotKeywordsWithLogProbs(std::span(audio).first(240000), vocabularyContext({}));
    const auto second = spotter.spotKeywordsWithLogProbs(std::span(audio).subspan(208000), vocabularyContext({}));
    ASSERT_EQ(first.totalFrames, 188);
    // 300000 − 208000 = 92000 samples at 1276.6 samples a frame round up to 73 frames.
    ASSERT_EQ(second.totalFrames, 73);  // ceil(92000 / 1276.6)

    // 2 s over 0.0798 s frames: 25 frames overlap.
    ASSERT_EQ(merged.totalFrames, 188 + 73 - 25);
    EXPECT_DOUBLE_EQ(merged.frameDuration, kFullFrameDuration);
    for (size_t t = 0; t < 236; ++t) {
        std::vector<float> expected;
        // Frames 0–162 come from the first input alone. Frames 163–187 are the 25 shared frames.
        // From 188 on, the second input's frame t − 163 is used.
        if (t < 163) {
            expected = first.logProbs[t];
        } else if (t < 188) {
            const auto& a = first.logProbs[t];
            const auto& b = second.logProbs[t - 163];
            for (size_t v = 0; v < a.size(); ++v)
                expected.push_back(static_cast<float>(std::log((std::exp(double(a[v])) + std::exp(double(b[v]))) / 2)));
        } else {
            expected = second.logProbs[t - 163];
        }
        ASSERT_EQ(merged.logProbs[t].size(), expected.size());
        for (size_t v = 0; v < expected.size(); ++v)
            ASSERT_NEAR(merged.logProbs[t][v], expected[v], 1e-4f * std::max(1.0f, std::fabs(expected[v])))
                << "frame " << t << " class " << v;
    }
}

TEST(CtcKeywordSpotter, TermsAreSpottedAboveTheirFloor) {
    const CtcKeywordSpotter spotter(scriptedModels("standard"), 0);
    // Each token read once at `value` from its own frame, blanks free around:
    // the term's score is `value`.
    const auto matrixFor = [](const std::vector<int64_t>& tokens, float value) {
        // A leading blank frame, then one frame per token at `value`, then two blank frames. A
        // wildcard puts `value` on the blank class.
        std::vector<std::pair<size_t, float>> strong = {{0, 0.0f}};
        for (int64_t token : tokens) strong.emplace_back(token < 0 ? 0 : static_cast<size_t>(token), value);
        strong.insert(strong.end(), {{0, 0.0f}, {0, 0.0f}});
        return logProbFrames(strong);
    };
    struct Case {
        std::vector<int64_t> tokens;
        std::optional<float> minScore;
        float floor;
    };
    // Without a minimum score the floor is −15 at any length. With −10, the floor is −10 for three
    // tokens, −12 for five and −15 for eight.
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, std::nullopt, -15.0f},
        {{1, 2, 3}, std::nullopt, -15.0f},
        {{1, 2, 3, 4, 5, 6, 7, 8}, -10.0f, -15.0f},
        {{1, 2, 3, 4, 5}, -10.0f, -12.0f},
        {{1, 2, 3, 4, -1}, -10.0f, -12.0f},  // the wildcard counts
        {{1, 2, 3}, -10.0f, -10.0f},
    };
    for (const Case& c : cases)
        for (const float value : {c.floor + 0.5f, c.floor - 0.5f}) {
            const auto result = spotter.spotKeywordsFromLogProbs(matrixFor(c.tokens, value), 0.08,
                                                                 vocabularyContext({ctcTerm("term", c.tokens)}), c.minScore);
            EXPECT_EQ(result.detections.size(), value > c.floor ? 1u : 0u)
                << c.tokens.size() << " tokens at " << value << " against " << c.floor;
        }
}

TEST(CtcKeywordSpotter, TermsWithoutUsableTokensOrTooShortAreSkipped) {
    const CtcKeywordSpotter spotter(scriptedModels("standard"), 0);
    // Tokens 1 and 2 win frames 1 and 2 between blank frames, at 0 everywhere they win.
    const Matrix matrix = logProbFrames({{0, 0.0f}, {1, 0.0f}, {2, 0.0f}, {0, 0.0f}});
    const auto term = [](const std::string& text, std::optional<std::vector<int64_t>> ids,
                         std::optional<std::vector<int64_t>> ctcIds) {
        return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::move(ids), std::move(ctcIds));
    };
    const std::vector<int64_t> both = {1, 2};
    // The two-character term falls below the minimum length of 3. "empty" has CTC ids that are an
    // empty list and is skipped even though plain ids exist. "plain" has no CTC ids and is spotted
    // from its plain ids. "none" has neither.
    const auto result = spotter.spotKeywordsFromLogProbs(
        matrix, 0.5,
        vocabularyContext({term("e\u0301a", std::nullopt, both),   // two characters
                    term("e\u0301ab", std::nullopt, both),  // three
                    term("empty", both, std::vector<int64_t>{}), term("plain", both, std::nullopt),
                    term("none", std::nullopt, std::nullopt)}));
    ASSERT_EQ(result.detections.size(), 2u);
    EXPECT_EQ(result.detections[0].term.text(), "e\u0301ab");
    EXPECT_EQ(result.detections[1].term.text(), "plain");
    // Frames 1 to 3 at 0.5 s a frame give 0.5 s to 1.5 s, with the end frame exclusive.
    EXPECT_EQ(result.detections[1].startTime, 0.5);
    EXPECT_EQ(result.detections[1].endTime, 1.5);
    EXPECT_EQ(result.frameDuration, 0.5);
    EXPECT_EQ(result.logProbs, matrix);

    // An empty matrix yields a frame duration of 0, not the 0.5 passed in.
    const auto empty = spotter.spotKeywordsFromLogProbs({}, 0.5, vocabularyContext({term("plain", both, std::nullopt)}));
    EXPECT_TRUE(empty.detections.empty());
    EXPECT_EQ(empty.frameDuration, 0.0);
    EXPECT_EQ(empty.totalFrames, 0);
}

TEST(CtcKeywordSpotter, ConstrainedScoreClipsItsWindow) {
    const CtcKeywordSpotter spotter(scriptedModels("standard"), 0);
    // Tokens 1 and 2 at -1 each in frames 1 and 2 of eight.
    const Matrix matrix =
        logProbFrames({{0, 0.0f}, {1, -1.0f}, {2, -1.0f}, {0, 0.0f}, {0, 0.0f}, {0, 0.0f}, {0, 0.0f}, {0, 0.0f}});
    struct Case {
        std::vector<int64_t> tokens;
        int64_t start, end;
        CtcKeywordSpotter::ConstrainedScore expected;
    };
    const Case cases[] = {
        {{1, 2}, -5, 100, {-1.0f, 1, 3}},     // clipped to the matrix; the earliest best row
        {{1, 2}, 1, 5, {-1.0f, 1, 3}},        // frames of the matrix, not of the window
        {{1, 2}, 3, 3, {-infinity, 3, 3}},   // empty
        {{1, 2}, 6, 4, {-infinity, 6, 6}},   // start after end
        {{1, 2}, -3, 1, {-infinity, 0, 0}},  // one frame for two tokens
        {{}, 0, 8, {-infinity, 0, 0}},       // no tokens
        {{1, 99}, 2, 8, {-largestFloat / 2, 2, 2}},   // cannot be aligned
        {{-1}, 0, 8, {0.0f, 0, 1}},           // all wildcards: not divided
        {{1, -1, 2}, 0, 8, {-15.5f, 0, 3}},   // the wildcard takes a frame of its own
    };
    // Start and end are given in frames of the whole matrix. The expected start and end frames
    // come back in those same frames.
    for (const Case& c : cases) {
        const auto score = spotter.ctcWordSpotConstrained(matrix, c.tokens, c.start, c.end);
        EXPECT_EQ(score.score, c.expected.score) << c.start << "…" << c.end;
        EXPECT_EQ(score.startFrame, c.expected.startFrame) << c.start << "…" << c.end;
        EXPECT_EQ(score.endFrame, c.expected.endFrame) << c.start << "…" << c.end;
    }
}
