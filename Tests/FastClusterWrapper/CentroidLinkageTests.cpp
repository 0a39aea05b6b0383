/*
 * Tests fastcluster_compute_centroid_linkage and the block distance kernels. The linkage tests
 * cover the order in which argument checks return their statuses, and that a failing call leaves
 * the output untouched. They also cover the output layout of four doubles per merge (two cluster
 * ids, distance, new size), agreement with an O(n³) reference on random data, and tie-breaking.
 * The kernel test requires the selected kernel to give bit-identical results to the plain fused
 * sum.
 */
#include "FastClusterWrapper/Detail/BlockDistances.h"
#include "FastClusterWrapper/FastClusterWrapper.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

// 2^31, used for both n and d in cases that expect FASTCLUSTER_SIZE_LIMIT.
constexpr size_t kTooLarge = size_t{1} << 31;

// Merges the closest pair of clusters (by centroid distance) until one is
// left: the textbook definition, in O(n³), as an independent reference.
struct NaiveMerge {
    double distance;
    size_t size;
};

// Each merged cluster is appended, so the cluster made at step s has id n + s, the numbering the
// output rows use. Squared distances are compared and the square root is taken only for the
// recorded merge.
std::vector<NaiveMerge> naiveCentroidLinkage(const std::vector<double>& points, size_t n, size_t d) {
    std::vector<std::vector<double>> centroids;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < n; ++i) {
        centroids.emplace_back(points.begin() + i * d, points.begin() + (i + 1) * d);
        sizes.push_back(1);
    }
    std::vector<bool> active(n, true);
    std::vector<NaiveMerge> merges;
    // n points need n − 1 merges; n = 1 gives none.
    for (size_t step = 0; step + 1 < n; ++step) {
        double best = INFINITY;
        size_t bestA = 0, bestB = 0;
        // Scans every cluster ever made, skipping the inactive ones; strict < keeps the first pair
        // found among equal distances.
        for (size_t a = 0; a < centroids.size(); ++a)
            for (size_t b = 0; b < a; ++b) {
                if (!active[a] || !active[b]) continue;
                double sum = 0;
                for (size_t k = 0; k < d; ++k)
                    sum += (centroids[a][k] - centroids[b][k]) * (centroids[a][k] - centroids[b][k]);
                if (sum < best) {
                    best = sum;
                    bestA = a;
                    bestB = b;
                }
            }
        std::vector<double> merged(d);
        const double ma = static_cast<double>(sizes[bestA]), mb = static_cast<double>(sizes[bestB]);
        // The new centroid is the size-weighted mean. Example: (0,0) and (2,0), each of size 1,
        // give (1,0).
        for (size_t k = 0; k < d; ++k) merged[k] = (centroids[bestA][k] * ma + centroids[bestB][k] * mb) / (ma + mb);
        active[bestA] = active[bestB] = false;
        centroids.push_back(merged);
        sizes.push_back(sizes[bestA] + sizes[bestB]);
        active.push_back(true);
        merges.push_back({std::sqrt(best), sizes.back()});
    }
    return merges;
}

}  // namespace

// Each case name says which check must win. For example, "null input before n = 0" means a null
// input is refused even though n = 0 alone would succeed.
TEST(CentroidLinkage, StatusesComeInTheirCheckOrderAndNothingIsWrittenOnFailure) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> points = {0, 0, 2, 0, 1, 1.9};
    std::vector<double> withNaN = {0, 0, 2, nan, 1, 1.9};
    struct Case {
        const char* name;
        const double* points;
        size_t n;
        size_t d;
        bool output;
        size_t outputLength;
        int32_t status;
    };
    const std::vector<Case> cases = {
        {"null input", nullptr, 3, 2, true, 8, FASTCLUSTER_INVALID_ARGUMENT},
        {"null input before n = 0", nullptr, 0, 2, true, 8, FASTCLUSTER_INVALID_ARGUMENT},
        {"null output before n = 0", points.data(), 0, 2, false, 8, FASTCLUSTER_INVALID_ARGUMENT},
        {"n = 0", points.data(), 0, 2, true, 0, FASTCLUSTER_SUCCESS},
        {"n = 0 before d = 0", points.data(), 0, 0, true, 0, FASTCLUSTER_SUCCESS},
        {"d = 0", points.data(), 3, 0, true, 8, FASTCLUSTER_INVALID_ARGUMENT},
        {"n of 2^31", points.data(), kTooLarge, 2, true, 8, FASTCLUSTER_SIZE_LIMIT},
        {"d of 2^31", points.data(), 3, kTooLarge, true, 8, FASTCLUSTER_SIZE_LIMIT},
        {"size before output length", points.data(), kTooLarge, 2, true, 0, FASTCLUSTER_SIZE_LIMIT},
        {"output of 4(n-1) - 1", points.data(), 3, 2, true, 7, FASTCLUSTER_OUTPUT_TOO_SHORT},
        {"n = 1", points.data(), 1, 2, true, 0, FASTCLUSTER_SUCCESS},
        {"NaN coordinate", withNaN.data(), 3, 2, true, 8, FASTCLUSTER_NAN_DISTANCE},
    };
    for (const Case& c : cases) {
        // The output is always 8 doubles filled with -7, whatever outputLength a case passes; any
        // write, even on success, fails the second expectation.
        std::vector<double> output(8, -7.0);
        EXPECT_EQ(fastcluster_compute_centroid_linkage(c.points, c.n, c.d, c.output ? output.data() : nullptr,
                                                       c.outputLength),
                  c.status)
            << c.name;
        EXPECT_EQ(output, std::vector<double>(8, -7.0)) << c.name << " wrote into the output";
    }
}

// An inversion: the second merge is closer (1.9) than the first (2). The rows stay in merge order
// rather than sorted by distance, and the second row joins point 2 with cluster 3, the merged
// pair.
TEST(CentroidLinkage, RowsStayInMergeOrderThroughAnInversion) {
    // (0,0) and (2,0) merge first at 2; their centroid (1,0) lies 1.9 from (1,1.9).
    const std::vector<double> points = {0, 0, 2, 0, 1, 1.9};
    std::vector<double> output(8);
    ASSERT_EQ(fastcluster_compute_centroid_linkage(points.data(), 3, 2, output.data(), output.size()), 0);
    EXPECT_EQ(output[0], 0);
    EXPECT_EQ(output[1], 1);
    EXPECT_EQ(output[2], 2.0);
    EXPECT_EQ(output[3], 2);
    EXPECT_EQ(output[4], 2);
    EXPECT_EQ(output[5], 3);
    EXPECT_NEAR(output[6], 1.9, 1e-12);
    EXPECT_EQ(output[7], 3);
}

TEST(CentroidLinkage, MatchesTheTextbookMergeSequenceOnRandomData) {
    std::mt19937_64 generator(7);
    std::normal_distribution<double> normal;
    for (const size_t d : {1, 3, 16, 37}) {
        for (const size_t n : {2, 5, 40, 90}) {
            std::vector<double> points(n * d);
            for (size_t i = 0; i < n; ++i)
                for (size_t k = 0; k < d; ++k) points[i * d + k] = normal(generator) + 4.0 * static_cast<double>(i % 3);
            // Four doubles per merge, exactly the required length.
            std::vector<double> output(4 * (n - 1));
            ASSERT_EQ(fastcluster_compute_centroid_linkage(points.data(), n, d, output.data(), output.size()), 0);
            const auto expected = naiveCentroidLinkage(points, n, d);
            for (size_t s = 0; s + 1 < n; ++s) {
                EXPECT_NEAR(output[4 * s + 2], expected[s].distance, 1e-9) << "n " << n << " d " << d << " row " << s;
                EXPECT_EQ(output[4 * s + 3], static_cast<double>(expected[s].size)) << "n " << n << " row " << s;
                // Ids are only checked for order: the first below the second, and the second below
                // n + s, the count of clusters existing before step s.
                EXPECT_LT(output[4 * s], output[4 * s + 1]);
                EXPECT_LT(output[4 * s + 1], static_cast<double>(n + s));
            }
        }
    }
}

// All four sides have length 1, so several pairs tie for the first merge; the expected row is 0, 1
// at distance 1.
TEST(CentroidLinkage, TiesKeepTheLowestCandidate) {
    // Four corners of a unit square: the first merge joins 1 with its lowest
    // equally near neighbour 0.
    const std::vector<double> points = {0, 0, 1, 0, 0, 1, 1, 1};
    std::vector<double> output(12);
    ASSERT_EQ(fastcluster_compute_centroid_linkage(points.data(), 4, 2, output.data(), output.size()), 0);
    EXPECT_EQ(output[0], 0);
    EXPECT_EQ(output[1], 1);
    EXPECT_EQ(output[2], 1.0);
}

TEST(BlockDistanceKernels, GiveTheSameBitsAsThePlainFusedSum) {
    std::mt19937_64 generator(3);
    std::uniform_real_distribution<double> uniform(-1, 1);
    // The kernel is compared bit for bit, with memcmp, against blockDistancesPlain across d and
    // block counts including 1, 3, 4, 7, 256 and 257.
    const auto kernel = fastcluster::blockDistancesKernel();
    for (const size_t d : {1, 3, 4, 7, 256, 257}) {
        for (const size_t blocks : {1, 3, 4, 5, 9}) {
            std::vector<double> x(d);
            for (double& value : x) value = uniform(generator);
            std::vector<double> rows(blocks * fastcluster::kBlockRows * d);
            for (double& value : rows) value = uniform(generator);
            std::vector<double> fast(blocks * fastcluster::kBlockRows), plain(fast.size());
            kernel(x.data(), rows.data(), blocks, d, fast.data());
            fastcluster::blockDistancesPlain(x.data(), rows.data(), blocks, d, plain.data());
            EXPECT_EQ(std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(double)), 0) << d << " " << blocks;
            // Lane 5 of the last block against a sum written out by hand.
            const double* block = rows.data() + (blocks - 1) * fastcluster::kBlockRows * d;
            double sum = 0;
            // Sequential fma over k, reading lane 5 with a stride of 8 per coordinate; the kernel
            // has to reproduce this exact summation order to match bit for bit.
            for (size_t k = 0; k < d; ++k) sum = std::fma(x[k] - block[k * 8 + 5], x[k] - block[k * 8 + 5], sum);
            EXPECT_EQ(fast[(blocks - 1) * 8 + 5], sum);
        }
    }
}
