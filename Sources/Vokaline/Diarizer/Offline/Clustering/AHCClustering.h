#pragma once

#include "Platform/Log/Signposter.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cstdint>
#include <vector>

namespace vokaline {

// The first clustering stage: L2-normalised embeddings merged bottom-up with
// centroid linkage, the tree cut at the Euclidean distance that a cosine
// similarity threshold gives between unit vectors. Never fails: degenerate
// input gives one cluster per embedding and an error line.
class AHCClustering {
public:
    explicit AHCClustering(AppLogger logger = AppLogger("OfflineAHC"));

    // One cluster index per embedding, numbered from 0 in order of first appearance.
    std::vector<int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures, double threshold) const;

    // √(2 − 2·threshold) with the threshold clamped to [−1, 1]; NaN gives +∞
    // (everything in one cluster).
    double convertThresholdToDistance(double threshold) const;

    // Cuts a merge tree of `count` points (rows [id, id, distance, size]) at
    // `distanceThreshold`: the largest subtrees, seen from the root, whose top
    // merge is at most the threshold become clusters; labels in walk order.
    static std::vector<int64_t> assignmentsFromDendrogram(const std::vector<double>& linkage, size_t count,
                                                          double distanceThreshold);

private:
    AppLogger logger_;
    platform::Signposter signposter_;
};

}  // namespace vokaline
