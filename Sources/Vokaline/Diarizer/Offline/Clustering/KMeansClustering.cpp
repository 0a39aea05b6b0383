/*
 * Runs k-means on unit-length rows. The starting centroids are k rows at distinct indices drawn by
 * a seeded shuffle. Each pass then assigns every row to its nearest centroid and recomputes the
 * centroids as member means, until an assignment repeats or the pass limit is reached. One
 * SeededRNG drives both the first draw and the reseeding of empty clusters, so a given seed
 * reproduces the result. Distances go through a kernel picked once per process from the CPU's
 * features.
 */
#include "Vokaline/Diarizer/Offline/Clustering/KMeansClustering.h"

#include "Platform/Log/Signposter.h"
#include "Platform/RandomBytes.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace vokaline {

namespace {

// Function-local statics are built on first use and shared by later calls.
const AppLogger& kMeansClusteringLogger() {
    static const AppLogger instance("KMeansClustering");
    return instance;
}

const platform::Signposter& signposter() {
    static const platform::Signposter instance("com.vokaline.diarization", "PointsOfInterest");
    return instance;
}

using Lanes = double __attribute__((vector_size(32)));

// Squared Euclidean distance in four-lane partial sums. Inlined into two
// entry points, one compiled for AVX2 and one for any x86-64, chosen once at
// run time (no ifunc, which sanitizer builds cannot resolve).
__attribute__((always_inline)) inline double squaredDistanceLanes(const double* a, const double* b, size_t count) {
    // Two four-lane accumulators take eight doubles per step, which keeps two independent add
    // chains in flight.
    Lanes first = {0, 0, 0, 0};
    Lanes second = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        Lanes a0, b0, a1, b1;
        // memcpy makes no assumption of the 32-byte alignment that a direct Lanes load would need.
        std::memcpy(&a0, a + i, sizeof a0);
        std::memcpy(&b0, b + i, sizeof b0);
        std::memcpy(&a1, a + i + 4, sizeof a1);
        std::memcpy(&b1, b + i + 4, sizeof b1);
        const Lanes d0 = a0 - b0;
        const Lanes d1 = a1 - b1;
        first += d0 * d0;
        second += d1 * d1;
    }
    const Lanes sum = first + second;
    // The lanes are added in a fixed order, so the total can differ from a plain left-to-right sum
    // in the last bits.
    double total = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    // Fewer than eight trailing values are added one at a time.
    for (; i < count; ++i) {
        const double difference = a[i] - b[i];
        total += difference * difference;
    }
    return total;
}

double squaredDistancePlain(const double* a, const double* b, size_t count) {
    return squaredDistanceLanes(a, b, count);
}

#if defined(__x86_64__)
// The target attribute lets the compiler emit AVX2 instructions for this copy of the inlined body
// only.
__attribute__((target("avx2"))) double squaredDistanceAvx2(const double* a, const double* b, size_t count) {
    return squaredDistanceLanes(a, b, count);
}
#endif

double squaredDistance(const double* a, const double* b, size_t count) {
    using Kernel = double (*)(const double*, const double*, size_t);
    // A static local initialised by a lambda runs its CPU check once per process, and that
    // initialisation is thread-safe under C++11.
    static const Kernel kernel = [] {
#if defined(__x86_64__)
        // This fills in the CPU-feature data that __builtin_cpu_supports reads.
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return static_cast<Kernel>(&squaredDistanceAvx2);
#endif
        return static_cast<Kernel>(&squaredDistancePlain);
    }();
    return kernel(a, b, count);
}

std::vector<std::vector<double>> unitRows(const std::vector<std::vector<double>>& embeddings) {
    std::vector<std::vector<double>> result = embeddings;
    for (auto& vector : result) {
        double squares = 0;
        for (double value : vector) squares += value * value;
        const double norm = std::sqrt(squares);
        // A row with norm at or below 1e-10 is left unscaled instead of being divided by almost
        // zero.
        if (norm > 1e-10)
            for (double& value : vector) value /= norm;
    }
    return result;
}

std::vector<std::vector<double>> initializeCentroids(const std::vector<std::vector<double>>& vectors, size_t k,
                                                     KMeansClustering::SeededRNG& rng) {
    const size_t n = vectors.size();
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    // Fisher–Yates shuffle: step p swaps position p with a uniform index in [p, n). The first k
    // entries are therefore k distinct rows, which requires k ≤ n, as the caller ensures.
    for (size_t p = 0; n - p > 1; ++p) std::swap(order[p], order[p + rng.next(n - p)]);
    std::vector<std::vector<double>> centroids;
    centroids.reserve(k);
    for (size_t c = 0; c < k; ++c) centroids.push_back(vectors[order[c]]);
    return centroids;
}

// The nearest centroid; a centroid of another length is the largest finite
// distance away, and ties go to the lower index.
std::vector<int64_t> assignToCentroids(const std::vector<std::vector<double>>& vectors,
                                       const std::vector<std::vector<double>>& centroids) {
    std::vector<int64_t> labels(vectors.size(), 0);
    for (size_t i = 0; i < vectors.size(); ++i) {
        const auto& vector = vectors[i];
        double best = std::numeric_limits<double>::infinity();
        for (size_t c = 0; c < centroids.size(); ++c) {
            const double distance = centroids[c].size() == vector.size()
                                        ? squaredDistance(vector.data(), centroids[c].data(), vector.size())
                                        : std::numeric_limits<double>::max();
            if (distance < best) {
                best = distance;
                labels[i] = static_cast<int64_t>(c);
            }
        }
    }
    return labels;
}

// Each centroid becomes the mean of its members' first d values (a shorter
// member counts as zeros past its end); an empty cluster gets a drawn member.
std::vector<std::vector<double>> updateCentroids(const std::vector<std::vector<double>>& vectors,
                                                 const std::vector<int64_t>& labels, size_t k, size_t d,
                                                 KMeansClustering::SeededRNG& rng) {
    std::vector<std::vector<double>> sums(k, std::vector<double>(d, 0.0));
    std::vector<size_t> counts(k, 0);
    for (size_t i = 0; i < vectors.size(); ++i) {
        // Each label has to lie in 0…k−1; assignToCentroids only produces such labels.
        auto& sum = sums[static_cast<size_t>(labels[i])];
        const size_t length = std::min(d, vectors[i].size());
        for (size_t j = 0; j < length; ++j) sum[j] += vectors[i][j];
        ++counts[static_cast<size_t>(labels[i])];
    }
    for (size_t c = 0; c < k; ++c) {
        if (counts[c] == 0) {
            // The replacement is drawn uniformly from all rows, not only from the cluster's former
            // members, and it takes that row's length.
            sums[c] = vectors[rng.next(vectors.size())];
            continue;
        }
        const double count = static_cast<double>(counts[c]);
        for (double& value : sums[c]) value /= count;
    }
    return sums;
}

}  // namespace

uint64_t KMeansClustering::SeededRNG::next() {
    // The state advances before it is returned, so the first output is not the seed itself.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state;
}

uint64_t KMeansClustering::SeededRNG::next(uint64_t bound) {
    if (bound == 0) return 0;
    // Multiply-shift: the high 64 bits of next()·bound lie in [0, bound).
    unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
    auto low = static_cast<uint64_t>(product);
    // The low half can only be below the threshold when it is below bound, so most draws skip the
    // modulo.
    if (low < bound) {
        // This is 2^64 mod bound, computed in 64-bit arithmetic. Draws whose low half falls below
        // it are rejected to remove bias: for bound 3 it is 1, so only a low half of 0 is redrawn.
        const uint64_t threshold = (0 - bound) % bound;
        while (low < threshold) {
            product = static_cast<unsigned __int128>(next()) * bound;
            low = static_cast<uint64_t>(product);
        }
    }
    return static_cast<uint64_t>(product >> 64);
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const std::vector<std::vector<double>>& embeddings,
                                                                int64_t numClusters, int64_t maxIterations,
                                                                std::optional<uint64_t> seed) {
    [[maybe_unused]] const auto interval = signposter().beginInterval("KMeans Clustering");
    const size_t n = embeddings.size();
    if (n == 0) return {};
    const size_t d = embeddings.front().size();
    if (d == 0 || numClusters <= 0) return {std::vector<int64_t>(n, 0), {}};
    // With k at least n, every row can be its own cluster, and the unnormalised inputs serve as
    // centroids.
    if (static_cast<uint64_t>(numClusters) >= n) {
        Result result{std::vector<int64_t>(n), embeddings};
        for (size_t i = 0; i < n; ++i) result.clusters[i] = static_cast<int64_t>(i);
        return result;
    }
    const auto k = static_cast<size_t>(numClusters);
    SeededRNG rng{seed ? *seed : platform::secureRandomSeed()};
    const auto vectors = unitRows(embeddings);
    // Labels start as all zeros, so a first assignment that puts every row nearest centroid 0 ends
    // the loop at once with the initial centroids.
    Result result{std::vector<int64_t>(n, 0), initializeCentroids(vectors, k, rng)};
    for (int64_t pass = 1; pass <= maxIterations; ++pass) {
        auto labels = assignToCentroids(vectors, result.centroids);
        // An unchanged assignment means the centroids computed from it already match, so they are
        // returned with it.
        if (labels == result.clusters) return result;
        result.clusters = std::move(labels);
        result.centroids = updateCentroids(vectors, result.clusters, k, d, rng);
        if (pass >= 82)
            kMeansClusteringLogger().warning("K-Means slow convergence at iteration " + std::to_string(pass));
    }
    // At the pass limit the last recomputed centroids are returned. A maxIterations of 0 or less
    // gives all labels 0 and the initial draw.
    return result;
}

}  // namespace vokaline
