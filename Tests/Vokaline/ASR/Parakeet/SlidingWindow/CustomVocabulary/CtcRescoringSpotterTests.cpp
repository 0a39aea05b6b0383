/*
 * Runs CtcRescoringSpotter on top of a real CtcKeywordSpotter built from the ctc110m fixture
 * models, using synthetic log-probability matrices instead of audio. matrixHearing gives each word
 * a 16-frame block in which the blank costs nothing and the heard letters score kHeard.
 * tokenTimings gives the same word a one-second span split evenly among its letters, so frames and
 * timings line up. The first test checks constrained scores, their −∞ and −FLT_MAX results and one
 * detection pass. The second runs a VocabularyRescorer over a thirty-word window and checks that
 * the models ran no predictions.
 */
#include "Platform/CoreML/MLModel.h"
#include "RescorerTestSupport.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcRescoringSpotter.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h"
#include "Vokaline/ASR/Parakeet/TokenTiming.h"
#include "TestPaths.h"

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::letterIds;
using lorvane::testing::letterTerm;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeLetterTokenizer;

namespace {

// The letter tokenizer's 28 classes, then the blank.
constexpr int64_t kBlank = 28;
// Row width is the 28 letter-tokenizer classes plus the blank, so kBlank (28) is the last index of
// every row.
constexpr size_t kClasses = 29;
// 16 frames of 0.0625 s make one second, the span tokenTimings gives each word, so word i occupies
// frames 16i to 16i + 15.
constexpr int64_t kFramesPerWord = 16;
constexpr double kFrameDuration = 0.0625;  // a word a second
// A heard class costs −1 per frame and every other non-blank class costs −20, so paths through
// unheard classes score far below paths through heard ones.
constexpr float kHeard = -1.0f;
constexpr float kUnheard = -20.0f;

// Loads the ctc110m models from the fixture repository and wraps them in a keyword spotter whose
// blank id is kBlank. It returns a shared pointer because that is what CtcRescoringSpotter is
// built from.
std::shared_ptr<const CtcKeywordSpotter> fixtureSpotter() {
    const auto folder = std::filesystem::path(VOKALINE_CTC_MODELS_DIR) / "Repositories" / "ctc110m";
    return std::make_shared<const CtcKeywordSpotter>(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m), kBlank);
}

// Sums the predictions run by the mel-spectrogram and encoder models. Zero after a test shows the
// spotter worked only from the matrices it was given.
uint64_t predictions(const CtcKeywordSpotter& spotter) {
    return spotter.models().melSpectrogram->predictionCount() + spotter.models().encoder->predictionCount();
}

// Blank 0 in every frame; in the frames of word i the marker and the letters
// of heard[i] at kHeard, every other class at kUnheard.
CtcLogProbs matrixHearing(const std::vector<std::string>& heard) {
    CtcLogProbs matrix;
    for (const std::string& letters : heard) {
        // Every class starts unheard; the blank is then set to 0 so staying on blank costs
        // nothing.
        std::vector<float> row(kClasses, kUnheard);
        row[kBlank] = 0.0f;
        // letterIds includes the boundary marker (id 1), so the marker is heard too: for "okapi",
        // ids 1, 16, 12, 2, 17 and 10 get kHeard.
        for (const int64_t id : letterIds(letters)) row[static_cast<size_t>(id)] = kHeard;
        // The same row fills all 16 frames of the word, so the matrix has 16 × heard.size() rows.
        matrix.insert(matrix.end(), kFramesPerWord, row);
    }
    return matrix;
}

// Word i spoken from i to i + 1 seconds, a token a letter.
std::vector<TokenTiming> tokenTimings(const std::vector<std::string>& words) {
    std::vector<TokenTiming> timings;
    for (size_t i = 0; i < words.size(); ++i) {
        const double start = static_cast<double>(i);
        // Each letter gets an equal share of the second: the five letters of "okapi" at index 18
        // cover 18.0–18.2, 18.2–18.4 and so on up to 19.0.
        const double step = 1.0 / static_cast<double>(words[i].size());
        for (size_t c = 0; c < words[i].size(); ++c) {
            const std::string letter(1, words[i][c]);
            // The first letter carries the "▁" word-start prefix, the id is the bare letter's
            // without the marker, and every token gets confidence 0.9.
            timings.push_back({c == 0 ? "\u2581" + letter : letter, static_cast<int>(letterIds(letter, false)[0]),
                               start + step * static_cast<double>(c), start + step * static_cast<double>(c + 1), 0.9f});
        }
    }
    return timings;
}

std::string spaceJoined(const std::vector<std::string>& words) {
    std::string text;
    // A space goes before every word but the first, so {"a", "b"} gives "a b" and an empty list
    // gives an empty string.
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

}  // namespace

TEST(CtcRescoringSpotterTest, ConstrainedScoresKeepTheSpottersSentinels) {
    const CtcRescoringSpotter spotter(fixtureSpotter());
    const CtcLogProbs matrix = matrixHearing({"okapi"});
    const std::vector<int64_t> okapi = letterIds("okapi");
    // Six tokens (marker plus five letters) each score kHeard and blanks are free, so the expected
    // −1 is the total of −6 spread over six tokens.
    EXPECT_FLOAT_EQ(spotter.ctcWordSpotConstrained(matrix, okapi, 0, 16), kHeard);
    // Too few frames for the tokens, an empty window, no tokens: −∞.
    for (const auto& [start, end] : {std::pair<int64_t, int64_t>{0, 5}, {8, 8}, {20, 40}})
        EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, okapi, start, end), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, {}, 0, 16), -std::numeric_limits<float>::infinity());
    // A class outside the rows cannot be aligned: the finite −FLT_MAX ÷ count.
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, {1, 99}, 0, 16), -std::numeric_limits<float>::max() / 2);

    // The context thresholds, in constructor order, are alpha 0.5, minCtcScore −12, minSimilarity
    // 0.5, minCombinedConfidence 0.54 and minTermLength 3.
    const auto detections = spotter.spotKeywordsFromLogProbs(
        matrix, kFrameDuration, CustomVocabularyContext({letterTerm("Okapi")}, 0.5f, -12.0f, 0.5f, 0.54f, 3), -10.0f);
    ASSERT_EQ(detections.size(), 1u);
    EXPECT_EQ(detections[0].term.text(), "Okapi");
    EXPECT_FLOAT_EQ(detections[0].score, kHeard);
    // The detection must stay inside the word's frames 0–15, that is, seconds 0 to 1.
    EXPECT_GE(detections[0].startTime, 0.0);
    EXPECT_LE(detections[0].endTime, 1.0);
    // A null keyword spotter is rejected when the rescoring spotter is constructed.
    EXPECT_THROW(CtcRescoringSpotter(nullptr), std::invalid_argument);
}

TEST(CtcRescoringSpotterTest, AWholeWindowReplacesExactlyTheSpokenTerms) {
    TemporaryFolder folder;
    writeLetterTokenizer(folder.path());
    const auto keywordSpotter = fixtureSpotter();
    // Each of the ten terms uses the letter ids of its lower-cased text as CTC tokens; seven of
    // them never occur in the transcript.
    std::vector<CustomVocabularyTerm> terms;
    for (const char* text : {"Kubernetes", "Postgres", "Okapi", "Tiramisu", "Quokka", "Zanzibar", "Xylophone", "Fjord",
                             "Nvidia", "Wombat"})
        terms.push_back(letterTerm(text));
    const auto rescorer =
        VocabularyRescorer::create(std::make_shared<const CtcRescoringSpotter>(keywordSpotter),
                                   CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, 0.5f, 0.54f, 3),
                                   VocabularyRescorerConfig{}, folder.path());

    const std::vector<std::string> recognised = {
        "this",   "morning", "we",     "moved", "our",      "cluster", "to",     "kubernetis", "and",   "then",
        "flew",   "south",   "to",     "see",   "zansibar", "where",   "a",      "small",      "okapy", "was",
        "eating", "green",   "leaves", "near",  "the",      "river",   "during", "a",          "long",  "walk"};
    // The matrix hears the correct spelling at positions 7, 14 and 18, while the transcript and
    // its timings keep the misrecognised words.
    std::vector<std::string> heard = recognised;
    heard[7] = "kubernetes";
    heard[14] = "zanzibar";
    heard[18] = "okapi";

    const auto output = rescorer.ctcTokenRescore(spaceJoined(recognised), tokenTimings(recognised), matrixHearing(heard),
                                                 kFrameDuration, 2.0f, 0.0, 0.5f);
    // Replacements take the term's capitalisation, so "kubernetis" becomes "Kubernetes"; every
    // other word must come through unchanged.
    std::vector<std::string> expected = recognised;
    expected[7] = "Kubernetes";
    expected[14] = "Zanzibar";
    expected[18] = "Okapi";
    EXPECT_EQ(output.text, spaceJoined(expected));
    EXPECT_TRUE(output.wasModified);
    std::vector<std::string> replaced;
    for (const auto& replacement : output.replacements) replaced.push_back(replacement.originalWord);
    // Replacements are listed in transcript order, and each records the word it replaced.
    EXPECT_EQ(replaced, (std::vector<std::string>{"kubernetis", "zansibar", "okapy"}));
    // No mel or encoder prediction ran, so the rescorer scored only the matrix it was given.
    EXPECT_EQ(predictions(*keywordSpotter), 0u);
}
