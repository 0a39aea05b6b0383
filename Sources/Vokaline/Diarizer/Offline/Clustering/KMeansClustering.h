#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vokaline {

// Seeded k-means on L2-normalised vectors, with which VBx forces the speaker
// count into the caller's bounds. Never fails.
struct KMeansClustering {
    // A 64-bit linear congruential generator whose state starts as the seed.
    struct SeededRNG {
        uint64_t state = 0;

        uint64_t next();
        // Uniform in 0 … bound−1 by the multiply-shift method (0 for bound 0).
        uint64_t next(uint64_t bound);
    };

    struct Result {
        std::vector<int64_t> clusters;               // one label per vector
        std::vector<std::vector<double>> centroids;  // one per cluster
    };

    // k clusters of the vectors. k ≥ n gives every vector its own cluster (the
    // inputs as centroids); no vectors, length-0 vectors or k ≤ 0 give all
    // labels 0 and no centroids. Without a seed the generator starts from the
    // system's random source. Every vector should have the first one's length:
    // a shorter one counts as zeros past its end.
    static Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, int64_t numClusters,
                                       int64_t maxIterations, std::optional<uint64_t> seed = std::nullopt);
};

}  // namespace vokaline
