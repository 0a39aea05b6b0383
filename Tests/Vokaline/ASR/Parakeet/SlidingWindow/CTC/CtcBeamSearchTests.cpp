/*
 * Checks the CTC prefix beam search through its two entry points: ctcBeamSearch returns decoded
 * text and ctcBeamSearchBeams returns the scored beams. Degenerate inputs must give empty text,
 * and blank ids outside the frame width must leave pBlank impossible. On small random frames, a
 * brute-force sum over every alignment has to match each beam's acoustic mass. A fixture writes a
 * tiny ARPA model into a temporary folder so that word scores, the prevWord and wordPieces state,
 * the LM weight and the word bonus can be compared with ARPALanguageModel::score. The MLMultiArray
 * overload must give the vector result from batch entry 0, whatever the float type or row padding.
 */
#include "Platform/CoreML/MLMultiArray.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"
#include "Vokaline/Support/FloatLimits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Frames = std::vector<std::vector<float>>;
using Ids = std::vector<int64_t>;
using lorvane::testing::infinity;

namespace {

// Reorders the arguments into ctcBeamSearch's order. The defaults mean no language model, zero
// weight and zero bonus, so only acoustic scores decide the result.
std::string search(const Frames& frames, const Vocabulary& vocabulary, int64_t blankId, int64_t beamWidth = 16,
                   int64_t candidates = 16, const ARPALanguageModel* lm = nullptr, float lmWeight = 0.0f,
                   float wordBonus = 0.0f) {
    return ctcBeamSearch(frames, vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, candidates);
}

// Returns the beam with the highest total(). Because the comparison is strict, a tie keeps the
// earlier beam. The vector must not be empty, since front() is read first.
const CtcBeam& bestOf(const std::vector<CtcBeam>& beams) {
    const CtcBeam* best = &beams.front();
    for (const CtcBeam& beam : beams)
        if (beam.total() > best->total()) best = &beam;
    return *best;
}

// Pieces starting with "▁" begin a word and "b" continues one. Most tests use blank id 3, one past
// these ids, so frames carry four values.
const Vocabulary letters = {{0, "\u2581a"}, {1, "b"}, {2, "\u2581c"}};

TEST(CtcBeamSearch, InputsThatGiveNothing) {
    // Frame 0 favours id 0 and frame 1 favours id 1, giving "ab". This baseline shows that the
    // empty results below come from the altered arguments and not from these frames.
    const Frames frames = {{-0.1f, -2.0f, -3.0f, -4.0f}, {-2.0f, -0.1f, -3.0f, -4.0f}};
    EXPECT_EQ(search(frames, letters, 3), "ab");
    struct Case {
        Frames frames;
        int64_t beamWidth;
        int64_t candidates;
    };
    // In order: no frames, a first frame with no values, and zero or negative beam width or
    // candidate counts. Each must produce an empty string.
    const std::vector<Case> cases = {
        {{}, 16, 16},     {{{}, {-0.1f, -1.0f}}, 16, 16}, {frames, 0, 16}, {frames, 16, 0}, {frames, -3, 16},
        {frames, 16, -1},
    };
    for (const auto& [input, beamWidth, candidates] : cases)
        EXPECT_EQ(search(input, letters, 3, beamWidth, candidates), "") << beamWidth << " " << candidates;
}

TEST(CtcBeamSearch, ABlankOutsideTheFrameIsNeverLikely) {
    // Every id is a token: the best single path "a" then "c" wins.
    const Frames frames = {{-0.1f, -3.0f, -2.5f}, {-3.0f, -3.0f, -0.2f}};
    // Blank ids 7 and -1 index no value in a three-value frame, so no frame can ever emit a blank.
    EXPECT_EQ(search(frames, letters, 7), "a c");
    EXPECT_EQ(search(frames, letters, -1), "a c");
    const auto beams = ctcBeamSearchBeams(frames, letters, nullptr, 16, 0, 0, 7, 16);
    // Since no frame supplies a blank probability, every beam's blank-ending score stays at
    // negative infinity.
    for (const CtcBeam& beam : beams) EXPECT_EQ(beam.pBlank, -infinity);
    // A frame shorter than the first lacks values: they count as impossible.
    EXPECT_EQ(search({{-2.0f, -1.0f, -3.0f, -0.1f}, {-0.1f}}, letters, 3), "a");
}

// log of the summed probability of every alignment collapsing to each prefix, by brute force.
std::map<Ids, double> alignmentMass(const Frames& frames, int64_t blankId) {
    // Precondition: at least one frame, with every frame as wide as the first. Each path picks one
    // token index per frame, so tokens to the power of frames paths are summed.
    const size_t tokens = frames.front().size();
    std::map<Ids, double> mass;
    std::vector<size_t> path(frames.size(), 0);
    while (true) {
        double logProb = 0;
        Ids prefix;
        // Starting at -1 lets the first non-blank id always open the prefix. Because previous also
        // takes the blank's value, a repeat separated by a blank counts twice.
        int64_t previous = -1;
        for (size_t t = 0; t < frames.size(); ++t) {
            logProb += frames[t][path[t]];
            const auto id = static_cast<int64_t>(path[t]);
            if (id != blankId && id != previous) prefix.push_back(id);
            previous = id;
        }
        // Probabilities are added in linear space, as doubles, and turned into logs only once
        // every path has been seen.
        mass[prefix] += std::exp(logProb);
        size_t t = 0;
        while (t < path.size() && ++path[t] == tokens) path[t++] = 0;
        // The carry ran past the last frame, so every path has been enumerated.
        if (t == path.size()) break;
    }
    // Prefixes that no path produces never enter the map, so the test can use their absence to
    // mean zero mass.
    for (auto& [prefix, total] : mass) total = std::log(total);
    return mass;
}

TEST(CtcBeamSearch, AWideSearchFindsTheExactPrefixProbabilities) {
    const Vocabulary pieces = {{0, "\u2581x"}, {1, "y"}, {2, "\u2581z"}, {3, "w"}};
    // The fixed seed makes every round reproducible.
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> uniform(-4.0f, 0.0f);
    for (int round = 0; round < 40; ++round) {
        // Rounds cover one to four frames, two to four tokens and a blank that alternates between
        // the last id and 0. For example, round 5 has 2 frames, 4 tokens and blank 0.
        const size_t frameCount = 1 + round % 4;
        const size_t tokens = 2 + round % 3;
        const int64_t blankId = round % 2 == 0 ? static_cast<int64_t>(tokens) - 1 : 0;
        Frames frames(frameCount, std::vector<float>(tokens));
        for (auto& frame : frames) {
            float sum = 0;
            // Normalising the exponentials makes each frame a proper log-probability distribution
            // that sums to one.
            for (float& value : frame) sum += (value = std::exp(uniform(generator)));
            for (float& value : frame) value = std::log(value / sum);
        }
        const auto mass = alignmentMass(frames, blankId);
        // A width and candidate count of 1000 exceed the 4^4 = 256 possible paths, so nothing is
        // pruned and the beams should be exact.
        const auto beams = ctcBeamSearchBeams(frames, pieces, nullptr, 1000, 0, 0, blankId, 1000);
        // Every prefix with an alignment has its beam with that mass; the others hold none.
        size_t possible = 0;
        for (const CtcBeam& beam : beams) {
            const auto found = mass.find(beam.prefix);
            if (found == mass.end()) {
                EXPECT_EQ(beam.totalAcoustic(), -infinity) << round;
            } else {
                EXPECT_NEAR(beam.totalAcoustic(), found->second, 1e-4) << round;
                ++possible;
            }
        }
        // Counting the matches makes sure that no reachable prefix is missing from the beams.
        EXPECT_EQ(possible, mass.size()) << round;
        const auto best = std::max_element(mass.begin(), mass.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        EXPECT_EQ(bestOf(beams).prefix, best->first) << round;
        // The text path must agree with decoding the brute-force best prefix.
        EXPECT_EQ(search(frames, pieces, blankId, 1000, 1000), decodeCtcTokenIds(best->first, pieces)) << round;
    }
}

TEST(CtcBeamSearch, ExactTiesGoToTheLowerPrefix) {
    // "b" and "c" are equally likely; the blank and "a" less so.
    const Frames frames = {{-3.0f, -1.0f, -1.0f, -2.0f}};
    // "b" must win for every width, including 1 where only one beam survives. This shows that ties
    // are broken by prefix and not by the order of expansion.
    for (const int64_t beamWidth : {1, 2, 4}) EXPECT_EQ(search(frames, letters, 3, beamWidth), "b") << beamWidth;
}

// Fixture holding an ARPA model with unigrams "ab" (which carries a backoff), "c" and "a", plus
// the bigram "ab c". SetUp writes the file and loads it before each test.
class CtcBeamSearchWithModel : public ::testing::Test {
protected:
    void SetUp() override {
        lorvane::testing::writeFile(
            folder / "model.arpa", "\\1-grams:\n-1.0\tab\t-0.5\n-2.0\tc\n-1.5\ta\n\\2-grams:\n-0.25\tab\tc\n\\end\\\n");
        lm = ARPALanguageModel::load(folder / "model.arpa");
    }
    // "a", "b", "c" each nearly certain in its own frame, then "a" again.
    const Frames frames = {{-0.01f, -6.0f, -6.0f, -6.0f},
                           {-6.0f, -0.01f, -6.0f, -6.0f},
                           {-6.0f, -6.0f, -0.01f, -6.0f},
                           {-0.01f, -6.0f, -6.0f, -6.0f}};
    // Width 64, blank 3 and four candidates per frame. The model and both scoring knobs vary per
    // call.
    std::vector<CtcBeam> beams(float lmWeight, float wordBonus, const ARPALanguageModel* model) {
        return ctcBeamSearchBeams(frames, letters, model, 64, lmWeight, wordBonus, 3, 4);
    }
    lorvane::testing::TemporaryFolder folder;
    ARPALanguageModel lm;
};

TEST_F(CtcBeamSearchWithModel, WordsAreScoredWhenTheNextWordStartsAndAtTheEnd) {
    // A weight of 1 makes lmScore comparable with raw model scores plus the 0.5 bonus per word.
    const auto all = beams(1.0f, 0.5f, &lm);
    const CtcBeam& best = bestOf(all);
    ASSERT_EQ(best.prefix, (Ids{0, 1, 2, 0}));
    // "ab" when "▁c" starts, "c" after "ab" when "▁a" starts, and "a", never followed, at the end.
    const float expected =
        (lm.score("ab", std::nullopt) + 0.5f) + (lm.score("c", "ab") + 0.5f) + (lm.score("a", "c") + 0.5f);
    EXPECT_FLOAT_EQ(best.lmScore, expected);
    // After the final frame the last word has been scored, yet the state still reads prevWord "c"
    // with "a" pending in wordPieces.
    EXPECT_EQ(best.prevWord, "c");
    EXPECT_EQ(best.wordPieces, "a");
    EXPECT_EQ(search(frames, letters, 3, 64, 4, &lm, 1.0f, 0.5f), "ab c a");
}

TEST_F(CtcBeamSearchWithModel, AWordLongerThanAnyTheModelKnowsStaysUnknown) {
    // "▁a", "b", blank, "b", blank, "b", "▁c": the word "abbb" starts with the known "ab".
    const auto frame = [](size_t best) {
        // Builds a four-value frame where the given index is nearly certain and the rest are -6.
        std::vector<float> values(4, -6.0f);
        values[best] = -0.01f;
        return values;
    };
    // The blank frames (index 3) separate the repeated "b" frames, so all three survive collapsing
    // and spell "abbb" before "▁c".
    const Frames spelled = {frame(0), frame(1), frame(3), frame(1), frame(3), frame(1), frame(2)};
    const auto all = ctcBeamSearchBeams(spelled, letters, &lm, 64, 1.0f, 0.0f, 3, 4);
    const auto spelledOut = std::find_if(all.begin(), all.end(), [](const CtcBeam& beam) {
        return beam.prefix == Ids{0, 1, 1, 1, 2};
    });
    ASSERT_NE(spelledOut, all.end());
    // Only the first three characters are compared.
    EXPECT_EQ(spelledOut->prevWord.value_or("").substr(0, 3), "abb");
    // The word is scored as the whole unknown string "abbb", both alone and as the context for
    // "c", with no bonus because the bonus is zero here.
    EXPECT_EQ(spelledOut->lmScore, lm.score("abbb", std::nullopt) + lm.score("c", "abbb"));
}

TEST_F(CtcBeamSearchWithModel, WeightAndBonus) {
    // With zero weight and zero bonus, attaching the model must not change the order or the totals
    // of the beams.
    const auto without = beams(0.0f, 0.0f, nullptr);
    const auto silent = beams(0.0f, 0.0f, &lm);
    ASSERT_EQ(without.size(), silent.size());
    for (size_t i = 0; i < without.size(); ++i) {
        EXPECT_EQ(silent[i].prefix, without[i].prefix);
        EXPECT_EQ(silent[i].total(), without[i].total());
    }
    for (const CtcBeam& beam : beams(0.0f, 0.75f, &lm)) {
        // One bonus per word: each "▁" piece starts one, and so does a first piece without it.
        int words = beam.prefix.empty() || letters.at(beam.prefix[0]).starts_with("\u2581") ? 0 : 1;
        for (const int64_t id : beam.prefix) words += letters.at(id).starts_with("\u2581") ? 1 : 0;
        // With weight 0 the model's own scores vanish, so only the bonus is left, once per word.
        EXPECT_EQ(beam.lmScore, 0.75f * static_cast<float>(words)) << decodeCtcTokenIds(beam.prefix, letters);
    }
}

TEST(CtcBeamSearch, MultiArrayFormsReadTheFirstBatchEntry) {
    const Frames frames = {{-0.5f, -1.5f, -2.0f, -1.0f},
                           {-1.0f, -0.3f, -2.5f, -2.0f},
                           {-2.0f, -1.0f, -0.4f, -2.0f},
                           {-1.5f, -1.5f, -1.0f, -0.9f}};
    // The vector overload's result is the reference that every array form must reproduce.
    const std::string text = search(frames, letters, 3);
    ASSERT_FALSE(text.empty());
    const auto arrayOf = [&](MLMultiArrayDataType type, int64_t padding, int64_t batch) {
        const int64_t stride = 4 + padding;
        // The backing buffer is flat. The view lays it out as [batch, 4, 4] with rows padding
        // elements apart, and its no-op deleter captures storage to keep the buffer alive.
        const auto storage = std::make_shared<MLMultiArray>(std::vector<int64_t>{batch * 4 * stride}, type);
        auto view = std::make_shared<MLMultiArray>(storage->dataPointer(), std::vector<int64_t>{batch, 4, 4}, type,
                                                   std::vector<int64_t>{4 * stride, stride, 1}, [storage](void*) {});
        for (int64_t t = 0; t < 4; ++t)
            for (int64_t v = 0; v < 4; ++v) view->setValue({0, t, v}, frames[t][v]);
        // Any read from batch entry 1 would change the result.
        if (batch > 1) view->setValue({1, 0, 1}, 5.0);  // a second entry that must not matter
        return view;
    };
    for (const auto type : {MLMultiArrayDataType::Float32, MLMultiArrayDataType::Float16, MLMultiArrayDataType::Double})
        for (const int64_t padding : {0, 2})
            EXPECT_EQ(ctcBeamSearch(*arrayOf(type, padding, 2), letters, nullptr, 16, 0, 0, 3, 16), text)
                << coreml::describe(type) << " padded by " << padding;
    // An integer array, a 2-D array and a zero-size batch are all rejected with empty text.
    EXPECT_EQ(ctcBeamSearch(*arrayOf(MLMultiArrayDataType::Int32, 0, 1), letters, nullptr, 16, 0, 0, 3, 16), "");
    EXPECT_EQ(ctcBeamSearch(MLMultiArray({4, 4}, MLMultiArrayDataType::Float32), letters, nullptr, 16, 0, 0, 3, 16),
              "");
    EXPECT_EQ(ctcBeamSearch(MLMultiArray({0, 4, 4}, MLMultiArrayDataType::Float32), letters, nullptr, 16, 0, 0, 3, 16),
              "");
}

}  // namespace
