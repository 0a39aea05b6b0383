/*
 * Tests k-means clustering and the resolution of speaker-count settings into bounds. The helpers
 * build inputs whose answers can be traced: unit normalises a vector the way the clusterer
 * normalises its inputs, fan gives distinct directions and blobs gives three separated noisy
 * groups. With zero iterations, clusterWithCentroids returns its seeded starting centroids, and
 * the later tests use this to predict them.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Vokaline/Diarizer/Offline/Clustering/KMeansClustering.h"
#include "Vokaline/Diarizer/Offline/Clustering/SpeakerCountConstraints.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include <gtest/gtest.h>

using namespace vokaline;
using Labels = std::vector<int64_t>;
using Vectors = std::vector<std::vector<double>>;

namespace {

// A norm at or below 1e-10, as for an all-zero vector, leaves the vector unchanged instead of
// dividing by it.
std::vector<double> unit(std::vector<double> vector) {
    double squares = 0;
    for (double value : vector) squares += value * value;
    const double norm = std::sqrt(squares);
    if (norm > 1e-10)
        for (double& value : vector) value /= norm;
    return vector;
}

// Ten vectors that point in ten different directions.
Vectors fan(size_t n) {
    Vectors vectors;
    for (size_t i = 0; i < n; ++i) vectors.push_back({static_cast<double>(i) + 1, 2.0 * (n - i)});
    return vectors;
}

// Group b fills the indices from b·perBlob onward. Component k is 1 where k % 3 equals b, plus
// noise with deviation 0.05, so with dimension 12 group 0 has ones at components 0, 3, 6 and 9.
Vectors blobs(size_t perBlob, size_t dimension, uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::normal_distribution<double> noise(0, 0.05);
    Vectors vectors;
    for (size_t blob = 0; blob < 3; ++blob)
        for (size_t i = 0; i < perBlob; ++i) {
            std::vector<double> vector(dimension);
            for (size_t k = 0; k < dimension; ++k) vector[k] = (k % 3 == blob ? 1.0 : 0.0) + noise(generator);
            vectors.push_back(vector);
        }
    return vectors;
}

}  // namespace

// Expected constraints read exact count, minimum, maximum. An exact count is clamped into 1 to the
// embedding count (4 of 2 gives 2, and 0 gives 1) and fixes both bounds. A minimum above the
// maximum drops to it and is logged, and equal bounds fix the count. A minimum of −4 rises to 1, a
// maximum of 20 falls to 10, and zero embeddings still give one speaker.
TEST(SpeakerCountConstraints, ResolvesTheSettingsIntoConsistentBounds) {
    platform::ScopedSystemLogRecorder recorder;
    using C = SpeakerCountConstraints;
    struct Case {
        int64_t embeddings;
        std::optional<int64_t> num, min, max;
        C expected;
    };
    const std::vector<Case> cases = {
        {10, {}, {}, 3, C{std::nullopt, 1, 3}},
        {2, 4, {}, {}, C{2, 2, 2}},
        {10, 0, {}, {}, C{1, 1, 1}},
        {10, {}, 5, 3, C{3, 3, 3}},
        {10, {}, 2, 2, C{2, 2, 2}},
        {10, 4, 1, 9, C{4, 4, 4}},  // the exact count governs
        {0, {}, {}, {}, C{1, 1, 1}},
        {10, {}, -4, 20, C{std::nullopt, 1, 10}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(C::resolve(c.embeddings, c.num, c.min, c.max), c.expected)
            << c.embeddings << " " << c.num.value_or(-1);
    EXPECT_TRUE(recorder->contains(platform::SystemLogType::error,
                                   "minSpeakers (5) > maxSpeakers (3); clamping minSpeakers to 3"));
    EXPECT_TRUE(
        recorder->contains(platform::SystemLogType::debug, "Resolved constraints: numSpeakers=nil, min=1, max=3"));
    EXPECT_TRUE(
        recorder->contains(platform::SystemLogType::debug, "Resolved constraints: numSpeakers=2, min=2, max=2"));
}

// Zero iterations leave every label 0, and the nine centroids are normalised inputs in seeded
// shuffle order. The lists pin that order for seeds 42 and 0.
TEST(KMeansClustering, SeededShuffleChoosesTheInitialCentroids) {
    const Vectors vectors = fan(10);
    const std::vector<std::pair<uint64_t, std::vector<size_t>>> cases = {
        {42, {5, 3, 0, 7, 8, 2, 6, 1, 4}},
        {0, {0, 1, 6, 5, 2, 7, 4, 8, 3}},
    };
    for (const auto& [seed, shuffled] : cases) {
        const auto result = KMeansClustering::clusterWithCentroids(vectors, 9, 0, seed);
        EXPECT_EQ(result.clusters, Labels(10, 0));
        ASSERT_EQ(result.centroids.size(), 9u);
        for (size_t c = 0; c < 9; ++c) {
            const auto expected = unit(vectors[shuffled[c]]);
            for (size_t k = 0; k < 2; ++k) EXPECT_DOUBLE_EQ(result.centroids[c][k], expected[k]) << seed << " " << c;
        }
    }
}

// When k reaches the vector count, each vector is its own cluster and the raw, unnormalised inputs
// are the centroids. A k of 0 or below, or empty vectors, give zero labels and no centroids.
TEST(KMeansClustering, DefinedResultsForDegenerateInput) {
    const Vectors three = {{3, 4}, {0, 2}, {1, 1}};
    const auto own = KMeansClustering::clusterWithCentroids(three, 3, 10, 1);
    EXPECT_EQ(own.clusters, (Labels{0, 1, 2}));
    EXPECT_EQ(own.centroids, three);  // the inputs, not normalised
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(three, 7, 10, 1).centroids, three);

    for (const auto& [vectors, k] : std::vector<std::pair<Vectors, int64_t>>{{{{}, {}}, 1}, {three, 0}, {three, -2}}) {
        const auto result = KMeansClustering::clusterWithCentroids(vectors, k, 10, 1);
        EXPECT_EQ(result.clusters, Labels(vectors.size(), 0));
        EXPECT_TRUE(result.centroids.empty());
    }
    const auto none = KMeansClustering::clusterWithCentroids({}, 2, 10, 1);
    EXPECT_TRUE(none.clusters.empty() && none.centroids.empty());

    // Every vector on centroid 0 at the first pass: returned at once with the initial centroids.
    const Vectors same(5, std::vector<double>{2, 0});
    const auto collapsed = KMeansClustering::clusterWithCentroids(same, 2, 10, 3);
    EXPECT_EQ(collapsed.clusters, Labels(5, 0));
    EXPECT_EQ(collapsed.centroids, (Vectors{{1, 0}, {1, 0}}));
}

TEST(KMeansClustering, SeparatesBlobsAndRepeatsForTheSameSeed) {
    const Vectors vectors = blobs(20, 12, 5);
    const auto first = KMeansClustering::clusterWithCentroids(vectors, 3, 100, 11);
    const auto again = KMeansClustering::clusterWithCentroids(vectors, 3, 100, 11);
    EXPECT_EQ(first.clusters, again.clusters);
    EXPECT_EQ(first.centroids, again.centroids);
    // Each blob shares one label and the three labels differ.
    std::set<int64_t> labels;
    for (size_t blob = 0; blob < 3; ++blob) {
        for (size_t i = 1; i < 20; ++i) EXPECT_EQ(first.clusters[blob * 20 + i], first.clusters[blob * 20]);
        labels.insert(first.clusters[blob * 20]);
    }
    EXPECT_EQ(labels.size(), 3u);
}

TEST(KMeansClustering, EmptyClustersGetADrawnMemberAndShortVectorsCountAsZeros) {
    // Seed 42 with ten vectors starts from vectors 5, 3 and 0: 3 repeats 5,
    // so centroid 1 loses every vector to the lower centroid 0.
    Vectors vectors = fan(10);
    vectors[3] = vectors[5];
    std::vector<std::vector<double>> normalised;
    for (const auto& vector : vectors) normalised.push_back(unit(vector));
    const auto result = KMeansClustering::clusterWithCentroids(vectors, 3, 1, 42);
    EXPECT_EQ(std::count(result.clusters.begin(), result.clusters.end(), 1), 0);
    ASSERT_EQ(result.centroids.size(), 3u);
    // The refilled centroid 1 must equal one of the normalised inputs rather than a mean.
    EXPECT_NE(std::find(normalised.begin(), normalised.end(), result.centroids[1]), normalised.end());

    // A shorter vector adds zeros past its end to its cluster's mean.
    const Vectors mixed = {{1, 0, 0}, {1, 0.2, 0}, {0, 0, 1}, {0, 1}};
    // Across 24 seeds, each non-empty cluster's centroid must equal its members' normalised mean
    // exactly. The mean here is summed in input order, so a different summation order in the
    // clusterer can break the equality.
    for (uint64_t seed = 0; seed < 24; ++seed) {
        const auto run = KMeansClustering::clusterWithCentroids(mixed, 2, 1, seed);
        ASSERT_EQ(run.centroids.size(), 2u);
        for (size_t c = 0; c < 2; ++c) {
            std::vector<double> sum(3, 0.0);
            size_t members = 0;
            for (size_t i = 0; i < mixed.size(); ++i) {
                if (run.clusters[i] != static_cast<int64_t>(c)) continue;
                const auto vector = unit(mixed[i]);
                for (size_t k = 0; k < vector.size(); ++k) sum[k] += vector[k];
                ++members;
            }
            if (members == 0) continue;  // a drawn member
            for (double& value : sum) value /= static_cast<double>(members);
            // An all-zero labelling can end at the first pass with the initial centroids, as in
            // the collapsed case, so no mean is checked then.
            if (run.clusters != Labels(4, 0)) {
                EXPECT_EQ(run.centroids[c], sum) << "seed " << seed << " cluster " << c;
            }
        }
    }
}

TEST(KMeansClustering, UnseededRunsStartFromTheSystemsRandomSource) {
    const Vectors vectors = fan(1000);
    std::set<std::vector<double>> starts;
    // Zero iterations make each centroid a normalised input drawn without a seed. With 1000
    // inputs, five equal draws are very unlikely.
    for (int run = 0; run < 5; ++run) starts.insert(KMeansClustering::clusterWithCentroids(vectors, 1, 0).centroids[0]);
    EXPECT_GT(starts.size(), 1u);
}
