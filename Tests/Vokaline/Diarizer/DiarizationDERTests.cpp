#include "Vokaline/Diarizer/DiarizationDER.h"
#include "Vokaline/Diarizer/Hungarian.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <unordered_set>

#include <gtest/gtest.h>

using namespace vokaline;

namespace {

using Segments = std::vector<DERSpeakerSegment>;
using Mapping = std::unordered_map<std::string, std::string>;

// The frames a lone reference segment makes active, read from the miss count
// against an empty hypothesis (one missed speaker per active frame).
std::vector<size_t> activeFrames(const DERSpeakerSegment& segment, double frameStep) {
    std::vector<size_t> frames;
    const double end = segment.end;
    for (size_t frame = 0; frame * frameStep <= end + frameStep; ++frame) {
        // A hypothesis frame [frame, frame + 1) is active exactly when its
        // segment covers the frame's centre-rounded bounds.
        const DERSpeakerSegment probe{"h", frame * frameStep, (frame + 1) * frameStep};
        const DERResult result = DiarizationDER::compute({segment}, {probe}, frameStep, 0);
        if (result.mapping.contains("h")) frames.push_back(frame);
    }
    return frames;
}

std::vector<size_t> unscored(const std::vector<bool>& mask) {
    std::vector<size_t> frames;
    for (size_t i = 0; i < mask.size(); ++i)
        if (!mask[i]) frames.push_back(i);
    return frames;
}

}  // namespace

TEST(DiarizationDER, FramesRoundToTheNearestWithHalvesDown) {
    EXPECT_EQ(activeFrames({"x", 1.25, 3.0}, 0.5), (std::vector<size_t>{2, 3, 4, 5}));
    EXPECT_EQ(activeFrames({"x", 1.3, 3.0}, 0.5), (std::vector<size_t>{3, 4, 5}));
    const DERResult lone = DiarizationDER::compute({{"x", 1.25, 3.0}}, {}, 0.5, 0);
    EXPECT_DOUBLE_EQ(lone.miss, 2.0);
    EXPECT_DOUBLE_EQ(lone.totalRefSpeech, 2.0);
}

TEST(DiarizationDER, CollarLeavesFramesAroundReferenceBoundariesUnscored) {
    const Segments ref = {{"x", 10.2, 20.0}};
    EXPECT_EQ(unscored(DiarizationDER::collarMask(ref, 42, 0.5, 1.0)), (std::vector<size_t>{19, 20, 21, 39, 40}));
    EXPECT_TRUE(unscored(DiarizationDER::collarMask(ref, 42, 0.5, 0)).empty());
    // No speech, no boundary; hypothesis boundaries never make one.
    EXPECT_TRUE(unscored(DiarizationDER::collarMask({{"x", 5, 5}}, 42, 0.5, 1.0)).empty());
    // A zone past either end is cut at the edges.
    EXPECT_EQ(unscored(DiarizationDER::collarMask({{"x", 0, 1}}, 3, 0.5, 1.0)), (std::vector<size_t>{0, 1, 2}));

    // Collar frames count for nothing: the whole unscored miss disappears.
    const DERResult withCollar = DiarizationDER::compute(ref, {}, 0.5, 1.0);
    const DERResult without = DiarizationDER::compute(ref, {}, 0.5, 0);
    EXPECT_DOUBLE_EQ(without.miss - withCollar.miss, 1.5);  // of those, frames 20, 21 and 39 held speech
}

TEST(DiarizationDER, ScoresAgainstTheReference) {
    struct Case {
        const char* name;
        Segments ref, hyp;
        double der, confusion, falseAlarm, miss, total;
        Mapping mapping;
    };
    Segments tenSpeakers;
    Mapping selfMapping;
    for (int i = 0; i < 10; ++i) {
        const std::string label = "S" + std::to_string(i);
        tenSpeakers.push_back({label, static_cast<double>(i), i + 1.0});
        selfMapping[label] = label;
    }
    const std::vector<Case> cases = {
        {"overlapping reference", {{"X", 0, 4}, {"Y", 0, 4}}, {{"A", 0, 4}}, 0.5, 0, 0, 4.0, 8.0, {{"A", "X"}}},
        {"two hypotheses, one reference", {{"X", 0, 5}}, {{"A", 0, 5}, {"B", 0, 5}}, 1.0, 0, 5.0, 0, 5.0, {{"A", "X"}}},
        {"no reference speech", {}, {{"A", 0, 4}}, 0, 0, 4.0, 0, 0, {}},
        {"nothing at all", {}, {}, 0, 0, 0, 0, 0, {}},
        {"identical",
         {{"X", 0, 3}, {"Y", 2, 5}, {"Z", 6, 8}},
         {{"X", 0, 3}, {"Y", 2, 5}, {"Z", 6, 8}},
         0,
         0,
         0,
         0,
         8.0,
         {{"X", "X"}, {"Y", "Y"}, {"Z", "Z"}}},
        // A speaks over X and the first second of Y, B over the rest of Y: the
        // best total overlap maps A → X and B → Y, and A's second over Y is confusion.
        {"wrong speaker",
         {{"X", 0, 4}, {"Y", 4, 6}},
         {{"A", 0, 5}, {"B", 5, 6}},
         1.0 / 6,
         1.0,
         0,
         0,
         6.0,
         {{"A", "X"}, {"B", "Y"}}},
        // Three hypotheses for two references: C and D meet no reference but X,
        // which A holds, so one takes Z without overlapping it and the other a
        // padding column; both stay unmapped.
        {"unmapped extras",
         {{"X", 0, 2}, {"Z", 4, 5}},
         {{"A", 0, 2}, {"C", 6, 7}, {"D", 0, 1}},
         1.0,
         0,
         2.0,
         1.0,
         3.0,
         {{"A", "X"}}},
        {"ten speakers", tenSpeakers, tenSpeakers, 0, 0, 0, 0, 10.0, selfMapping},
        // One voice over ten: the equal overlaps go to the first reference.
        {"one over ten", tenSpeakers, {{"A", 0, 10}}, 0.9, 9.0, 0, 0, 10.0, {{"A", "S0"}}},
        // A label without speech still counts as a speaker.
        {"empty segments", {{"X", 3, 3}}, {{"A", 2, 1}}, 0, 0, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        const DERResult result = DiarizationDER::compute(c.ref, c.hyp, 0.5, 0);
        EXPECT_NEAR(result.der, c.der, 1e-12) << c.name;
        EXPECT_DOUBLE_EQ(result.confusion, c.confusion) << c.name;
        EXPECT_DOUBLE_EQ(result.falseAlarm, c.falseAlarm) << c.name;
        EXPECT_DOUBLE_EQ(result.miss, c.miss) << c.name;
        EXPECT_DOUBLE_EQ(result.totalRefSpeech, c.total) << c.name;
        EXPECT_EQ(result.mapping, c.mapping) << c.name;
    }
}

TEST(DiarizationDER, InvalidArgumentsThrowNamingTheArgument) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        Segments ref, hyp;
        double frameStep, collar;
        const char* message;
    };
    const Segments speech = {{"X", 0, 4}};
    const std::vector<Case> cases = {
        {speech, {}, 0, 0, "frameStep must be finite and above 0, got 0.0"},
        {speech, {}, -0.5, 0, "frameStep must be finite and above 0, got -0.5"},
        {speech, {}, kNaN, 0, "frameStep must be finite and above 0, got nan"},
        {speech, {}, kInf, 0, "frameStep must be finite and above 0, got inf"},
        {speech, {}, 0.5, -1, "collar must be finite and at least 0, got -1.0"},
        {speech, {}, 0.5, kInf, "collar must be finite and at least 0, got inf"},
        {speech, {}, 0.5, kNaN, "collar must be finite and at least 0, got nan"},
        {{{"X", kNaN, 4}}, {}, 0.5, 0, "ref[0].start must be finite, got nan"},
        {speech, {{"A", 0, 1}, {"A", 0, kInf}}, 0.5, 0, "hyp[1].end must be finite, got inf"},
        {{{"X", 0, 1e300}}, {}, 0.5, 0, "extent 1e+300 s at frameStep 0.5 reaches 2^63 frames"},
        {{{"X", 0, 10}}, {}, 1e-320, 0, "extent 10.0 s at frameStep 1e-320 reaches 2^63 frames"},
    };
    for (const Case& c : cases) {
        try {
            DiarizationDER::compute(c.ref, c.hyp, c.frameStep, c.collar);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(Hungarian, SolvesMinimumCostAssignments) {
    EXPECT_TRUE(Hungarian::solve({}, 0).empty());
    EXPECT_EQ(Hungarian::solve({7}, 1), (std::vector<int64_t>{0}));
    // Equal reduced costs: the lowest column wins.
    EXPECT_EQ(Hungarian::solve({5, 5, 5, 5}, 2), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(Hungarian::solve({1, 1, 0, 1}, 2), (std::vector<int64_t>{1, 0}));
    // The greedy first-row choice (column 0) is not the optimum.
    EXPECT_EQ(Hungarian::solve({1, 2, 3, 2, 4, 6, 3, 6, 9}, 3), (std::vector<int64_t>{2, 1, 0}));
    EXPECT_EQ(Hungarian::solve({4, 1, 3, 2, 0, 5, 3, 2, 2}, 3), (std::vector<int64_t>{1, 0, 2}));

    // Every permutation checked against brute force on small random matrices.
    std::mt19937_64 generator(5);
    for (int round = 0; round < 50; ++round) {
        const size_t n = 1 + round % 5;
        std::vector<int64_t> cost(n * n);
        for (int64_t& value : cost) value = static_cast<int64_t>(generator() % 20);
        const std::vector<int64_t> answer = Hungarian::solve(cost, n);
        int64_t total = 0;
        std::unordered_set<int64_t> columns;
        for (size_t row = 0; row < n; ++row) {
            total += cost[row * n + static_cast<size_t>(answer[row])];
            columns.insert(answer[row]);
        }
        EXPECT_EQ(columns.size(), n);
        std::vector<size_t> permutation(n);
        std::iota(permutation.begin(), permutation.end(), 0);
        int64_t best = std::numeric_limits<int64_t>::max();
        do {
            int64_t sum = 0;
            for (size_t row = 0; row < n; ++row) sum += cost[row * n + permutation[row]];
            best = std::min(best, sum);
        } while (std::next_permutation(permutation.begin(), permutation.end()));
        EXPECT_EQ(total, best) << "round " << round;
    }
    EXPECT_THROW(Hungarian::solve({1, 2, 3}, 2), std::invalid_argument);
}
