#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.h"
#include "Vokaline/Support/FloatLimits.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

using vokaline::CtcDPAlgorithm;
using Detection = CtcDPAlgorithm::Detection;
using Matrix = std::vector<std::vector<float>>;
using lorvane::testing::largestFloat;

namespace {

constexpr int64_t kAlgorithmBlank = 0;
constexpr int64_t kK = 1;
constexpr int64_t kM = 2;

// Frames over the classes blank, k and m: the blank at 0.98 and the others at
// 0.01, except that the class named for a frame takes 0.98 and the blank 0.01.
Matrix probabilities(const std::vector<int64_t>& strongClass) {
    Matrix matrix;
    for (int64_t strong : strongClass) {
        std::vector<float> frame(3, std::log(0.01f));
        frame[static_cast<size_t>(strong)] = std::log(0.98f);
        matrix.push_back(frame);
    }
    return matrix;
}

// Frames given as log values of blank, k and m directly.
Matrix logValues(std::vector<std::vector<float>> frames) { return frames; }

}  // namespace

TEST(CtcDPAlgorithm, OneTokenIsReadFromItsLastLikelyFrame) {
    const Matrix matrix = probabilities({kAlgorithmBlank, kAlgorithmBlank, kAlgorithmBlank, kK, kK, kK, kAlgorithmBlank, kAlgorithmBlank});
    const auto table = CtcDPAlgorithm::fillDPTable(matrix, {kK}, kAlgorithmBlank);
    EXPECT_EQ(table.dp(4, 1), table.dp(5, 1));
    EXPECT_EQ(table.dp(5, 1), table.dp(6, 1));
    EXPECT_EQ(table.dp(6, 1), std::log(0.98f));

    const auto found = CtcDPAlgorithm::ctcWordSpotMultiple(matrix, {kK}, -100.0f, false, kAlgorithmBlank);
    EXPECT_EQ(found, (std::vector<Detection>{{std::log(0.98f), 5, 6}}));
}

TEST(CtcDPAlgorithm, RepeatedTokensNeedABlankBetweenThem) {
    const Matrix separated = probabilities({kAlgorithmBlank, kK, kAlgorithmBlank, kK, kAlgorithmBlank});
    const auto found = CtcDPAlgorithm::ctcWordSpotMultiple(separated, {kK, kK}, -100.0f, true, kAlgorithmBlank);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].startFrame, 1);
    EXPECT_EQ(found[0].endFrame, 4);

    // Two neighbouring frames of k alone cannot hold [k, k]: one of the
    // three frames the best reading spends is a weak one.
    const Matrix adjacent = probabilities({kAlgorithmBlank, kK, kK, kAlgorithmBlank});
    const auto table = CtcDPAlgorithm::fillDPTable(adjacent, {kK, kK}, kAlgorithmBlank);
    float best = -largestFloat;
    for (int64_t t = 0; t <= 4; ++t) best = std::max(best, table.dp(t, 2));
    EXPECT_FLOAT_EQ(best, std::log(0.98f) + 2 * std::log(0.01f));
}

TEST(CtcDPAlgorithm, WildcardsCostNothingButTheBlanksBetweenThem) {
    const Matrix matrix = probabilities({kAlgorithmBlank, kAlgorithmBlank, kAlgorithmBlank, kAlgorithmBlank});
    EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount({-1, kK, -1}), 1);

    const auto table = CtcDPAlgorithm::fillDPTable(matrix, {-1}, kAlgorithmBlank);
    for (int64_t t = 1; t <= 4; ++t) EXPECT_EQ(table.dp(t, 1), 0.0f) << t;
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(matrix, {-1}, -1.0f, false, kAlgorithmBlank),
              (std::vector<Detection>{{0.0f, 0, 4}}));

    const auto two = CtcDPAlgorithm::ctcWordSpotMultiple(matrix, {-1, -1}, -100.0f, false, kAlgorithmBlank);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].score, std::log(0.98f));
}

TEST(CtcDPAlgorithm, IdsOutsideTheRow) {
    const Matrix matrix = probabilities({kAlgorithmBlank, kK, kM, kK, kAlgorithmBlank});
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(matrix, {kK, 3}, -1e30f, true, kAlgorithmBlank).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(matrix, {-7}, -1e30f, true, kAlgorithmBlank).empty());

    // With the blank outside the row the m frame between the two k's is free.
    const auto found = CtcDPAlgorithm::ctcWordSpotMultiple(matrix, {kK, kK}, -100.0f, true, 99);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (Detection{std::log(0.98f), 1, 4}));
}

TEST(CtcDPAlgorithm, MinimumScoreIsInclusive) {
    const Matrix matrix = probabilities({kAlgorithmBlank, kK, kAlgorithmBlank});
    const float score = std::log(0.98f);
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(matrix, {kK}, score, false, kAlgorithmBlank).size(), 1u);
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(matrix, {kK}, std::nextafter(score, 0.0f), false, kAlgorithmBlank).empty());
}

TEST(CtcDPAlgorithm, TouchingDetectionsMergeOnlyWithTheFlag) {
    // [k, m] read at frames 0-1 and again at 2-3: spans (0, 2) and (2, 4).
    struct Case {
        float firstK, secondM;
        Detection merged;
    };
    const Case cases[] = {
        {0.0f, 0.0f, {0.0f, 0, 4}},   // equal scores: the earlier start
        {-1.0f, 0.0f, {0.0f, 2, 4}},  // the second strictly greater: its start
        {0.0f, -1.0f, {0.0f, 0, 4}},  // the first greater
    };
    for (const Case& c : cases) {
        const Matrix matrix =
            logValues({{-10, c.firstK, -10}, {-10, -10, 0}, {-10, 0, -10}, {-10, -10, c.secondM}, {0, -10, -10}});
        const auto separate = CtcDPAlgorithm::ctcWordSpotMultiple(matrix, {kK, kM}, -3.0f, false, kAlgorithmBlank);
        ASSERT_EQ(separate.size(), 2u);
        EXPECT_EQ(separate[0], (Detection{c.firstK / 2, 0, 2}));
        EXPECT_EQ(separate[1], (Detection{c.secondM / 2, 2, 4}));
        const auto merged = CtcDPAlgorithm::ctcWordSpotMultiple(matrix, {kK, kM}, -3.0f, true, kAlgorithmBlank);
        EXPECT_EQ(merged, (std::vector<Detection>{c.merged})) << c.firstK << " " << c.secondM;
    }
}

TEST(CtcDPAlgorithm, EmptyInputsGiveNothing) {
    const Matrix three = probabilities({kK, kK, kK});
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(three, {kK, kM, kK, kM}, -1e30f, true, kAlgorithmBlank).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(three, {}, -1e30f, true, kAlgorithmBlank).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple({}, {kK}, -1e30f, true, kAlgorithmBlank).empty());

    const auto table = CtcDPAlgorithm::fillDPTable({}, {kK, kM}, kAlgorithmBlank);
    ASSERT_EQ(table.dp.rows, 1);
    EXPECT_EQ(table.dp.cells, (std::vector<float>{0.0f, -largestFloat, -largestFloat}));
    EXPECT_EQ(table.backtrack.cells, (std::vector<int64_t>{0, 0, 0}));
}

TEST(CtcDPAlgorithm, TiesPreferStayingAndHopelessStatesStayUnreachable) {
    // k at frame 1 (0) and again, weaker, at frame 2: staying in k and
    // starting afresh at frame 2 both score -1; staying keeps start frame 1.
    const Matrix matrix = logValues({{0, -10, -10}, {-10, 0, -10}, {-10, -1, -10}});
    const auto table = CtcDPAlgorithm::fillDPTable(matrix, {kK}, kAlgorithmBlank);
    EXPECT_EQ(table.dp(3, 1), -1.0f);
    EXPECT_EQ(table.backtrack(3, 1), 1);
    EXPECT_EQ(table.lastMatch(3, 1), 3);

    // A k of -MAX/2 leaves m beyond reach; one step above it does not.
    for (const float k : {-largestFloat / 2, std::nextafter(-largestFloat / 2, 0.0f)}) {
        const Matrix hopeless = logValues({{-10, k, -10}, {-10, -10, 0}});
        const auto column = CtcDPAlgorithm::fillDPTable(hopeless, {kK, kM}, kAlgorithmBlank);
        const bool reachable = k > -largestFloat / 2;
        EXPECT_EQ(column.dp(2, 2) > -largestFloat, reachable) << k;
        EXPECT_EQ(column.lastMatch(2, 2), reachable ? 2 : 0) << k;
    }
}

TEST(CtcDPAlgorithm, NaNNeverMakesADetection) {
    // A NaN k at frame 1 makes row 2 NaN, so row 4 (k at frame 3) has a NaN
    // neighbour and is no peak; the best row that is a number stands in.
    Matrix matrix = probabilities({kAlgorithmBlank, kK, kAlgorithmBlank, kK, kAlgorithmBlank});
    matrix[1][kK] = std::nanf("");
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(matrix, {kK}, -1.0f, false, kAlgorithmBlank),
              (std::vector<Detection>{{std::log(0.98f), 3, 4}}));

    Matrix allNaN(3, std::vector<float>(3, std::nanf("")));
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(allNaN, {kK}, -1e30f, true, kAlgorithmBlank).empty());
}
