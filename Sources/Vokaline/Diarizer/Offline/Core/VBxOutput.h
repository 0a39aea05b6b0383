#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vokaline {

// The result of the VBx refinement.
struct VBxOutput {
    std::vector<std::vector<double>> gamma;          // embeddings × clusters
    std::vector<double> pi;                          // mixture weight per cluster
    std::vector<std::vector<int64_t>> hardClusters;  // one row: a cluster per embedding
    std::vector<std::vector<double>> centroids;      // only after re-clustering into the bounds
    int64_t numClusters = 0;
    std::vector<double> elbos;                    // evidence lower bound after each iteration
    bool wasAdjusted = false;                     // the count was forced into the speaker-count bounds
    std::optional<int64_t> originalClusterCount;  // the count before that

    friend bool operator==(const VBxOutput&, const VBxOutput&) = default;
};

}  // namespace vokaline
