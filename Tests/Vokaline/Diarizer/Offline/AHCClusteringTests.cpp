/*
 * Tests AHCClustering, which maps embeddings and a cosine-similarity threshold to labels numbered
 * in order of first appearance. convertThresholdToDistance clamps the threshold to [-1, 1] and
 * turns it into a distance between unit vectors. assignmentsFromDendrogram cuts a flat list of
 * merges, read as (left, right, height, size) per merge, at a given height. When fastcluster fails
 * or the embeddings differ in length, the result falls back to one label per embedding and an
 * error is logged under "OfflineAHC", which loggedLines searches for in a recorded log.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Vokaline/Diarizer/Offline/Clustering/AHCClustering.h"
#include "Vokaline/Support/FloatLimits.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace vokaline;
using Labels = std::vector<int64_t>;
using Vectors = std::vector<std::vector<double>>;
using lorvane::testing::doubleNotANumber;

namespace {

// The tree of (0,0), (2,0), (1,1.9): 0 and 1 merge at 2.0, then 2 joins their
// centroid at 1.9, below the first merge.
const std::vector<double> inversionTree = {0, 1, 2.0, 2, 2, 3, 1.9, 3};

// Matches the category, the log type and the exact message text.
bool loggedLines(platform::RecordingSystemLog& log, platform::SystemLogType type, const std::string& message) {
    for (const auto& entry : log.entries())
        if (entry.category == "OfflineAHC" && entry.type == type && entry.message == message) return true;
    return false;
}

}  // namespace

TEST(AHCClustering, ClustersByCosineSimilarity) {
    const std::vector<double> a = {1, 0, 0};
    const std::vector<double> aPrime = {0.95, 0.05, 0};
    const std::vector<double> b = {0, 1, 0};
    const std::vector<double> zero = {0, 0, 0};
    struct Case {
        const char* name;
        Vectors embeddings;
        double threshold;
        Labels expected;
    };
    // Zero-length and all-zero embeddings still cluster together. A NaN threshold becomes an
    // infinite distance, so everything merges. A threshold of 1.5 clamps to 1, giving distance 0,
    // so only vectors with the same direction merge: a with {3, 0, 0}, but not a with aPrime.
    const std::vector<Case> cases = {
        {"none", {}, 0.6, {}},
        {"one", {a}, 0.6, {0}},
        {"length 0", {{}, {}, {}}, 0.6, {0, 0, 0}},
        {"identical, any threshold", {a, {2, 0, 0}}, 0.99, {0, 0}},
        {"orthogonal at 0.6", {a, b}, 0.6, {0, 1}},
        {"orthogonal at -1", {a, b}, -1, {0, 0}},
        {"zero and unit at 0.6", {zero, a}, 0.6, {0, 1}},
        {"two zeros", {zero, zero}, 0.6, {0, 0}},
        {"first appearance", {a, b, aPrime}, 0.6, {0, 1, 0}},
        {"first appearance from the other side", {b, a, aPrime, b}, 0.6, {0, 1, 1, 0}},
        {"NaN threshold: one cluster", {a, b, zero}, doubleNotANumber, {0, 0, 0}},
        {"1.5: only identical merge", {a, b, aPrime, {3, 0, 0}}, 1.5, {0, 1, 2, 0}},
    };
    const AHCClustering clustering;
    for (const Case& c : cases) EXPECT_EQ(clustering.cluster(c.embeddings, c.threshold), c.expected) << c.name;
}

// Status 5 is the status fastcluster reports for NaN input.
TEST(AHCClustering, FailuresFallBackToOneClusterPerEmbeddingWithAnErrorLine) {
    platform::ScopedSystemLogRecorder recorder;
    const AHCClustering clustering;
    EXPECT_EQ(clustering.cluster({{1, 0}, {doubleNotANumber, 0}, {1, 0}}, 0.6), (Labels{0, 1, 2}));
    EXPECT_TRUE(loggedLines(recorder.log(), platform::SystemLogType::error, "fastcluster failed with status 5"));
    // An infinite value normalises to NaN and fails the same way.
    EXPECT_EQ(clustering.cluster({{1, 0}, {INFINITY, 0}}, 0.6), (Labels{0, 1}));
    // A shorter embedding would be read past its end.
    EXPECT_EQ(clustering.cluster({{1, 0, 0}, {1, 0}, {1, 0, 0}}, 0.6), (Labels{0, 1, 2}));
    EXPECT_TRUE(loggedLines(recorder.log(), platform::SystemLogType::error, "AHC received embeddings of unequal length"));
}

// The distance is sqrt(2 − 2t) for a clamped t. For example, 0.6 gives sqrt(0.8) ≈ 0.894 and −1
// gives 2. Only thresholds strictly outside [-1, 1] log the clamp, which is why 1.0 does not.
TEST(AHCClustering, ThresholdBecomesAUnitVectorDistance) {
    platform::ScopedSystemLogRecorder recorder;
    const AHCClustering clustering;
    const std::vector<std::pair<double, double>> cases = {
        {0.6, 0.8944271909999159},
        {0.7, 0.7745966692414834},
        {0.5, 1},
        {0, std::sqrt(2.0)},
        {-1, 2},
        {-3, 2},
        {1, 0},
        {1.5, 0},
        {doubleNotANumber, INFINITY},
    };
    for (const auto& [threshold, distance] : cases)
        EXPECT_EQ(clustering.convertThresholdToDistance(threshold), distance) << threshold;
    EXPECT_TRUE(loggedLines(recorder.log(), platform::SystemLogType::debug,
                       "Clustering threshold 1.5 outside cosine range; clamping to [-1, 1]"));
    EXPECT_TRUE(loggedLines(recorder.log(), platform::SystemLogType::debug,
                       "Clustering threshold -3.0 outside cosine range; clamping to [-1, 1]"));
    EXPECT_FALSE(loggedLines(recorder.log(), platform::SystemLogType::debug,
                        "Clustering threshold 1.0 outside cosine range; clamping to [-1, 1]"));
}

// The tree's root at 1.9 lies below its child at 2.0. With a 1.95 cut, the whole tree stays one
// cluster because the cut is judged at the root. A NaN height splits every point, like 1.0. An
// empty tree gives one label per point.
TEST(AHCClustering, CutKeepsWholeSubtreesSeenFromTheRoot) {
    struct Case {
        double height;
        Labels expected;
    };
    const std::vector<Case> cases = {
        {1.95, {0, 0, 0}},  // the root (1.9) is below the cut, although its child (2.0) is above
        {2.0, {0, 0, 0}},
        {1.0, {1, 0, 2}},  // the larger child first: node 3, then within it point 1 before point 0
        {doubleNotANumber, {1, 0, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(inversionTree, 3, c.height), c.expected) << c.height;
    EXPECT_TRUE(AHCClustering::assignmentsFromDendrogram({}, 0, 1).empty());
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram({}, 1, 1), (Labels{0}));
}
