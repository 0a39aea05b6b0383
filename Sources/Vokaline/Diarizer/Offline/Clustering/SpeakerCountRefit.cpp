/*
 * Checks the VBx cluster count against the resolved bounds and, only when it falls outside them,
 * replaces the hard labels and centroids with k-means at the nearest bound. It also builds plain
 * VBx output from agglomerative labels.
 */
#include "Vokaline/Diarizer/Offline/Clustering/SpeakerCountRefit.h"

#include "Vokaline/Diarizer/Offline/Clustering/KMeansClustering.h"

#include <algorithm>
#include <string>

namespace vokaline {

namespace {

// The refit's k-means pass limit.
constexpr int64_t kRefitKMeansPasses = 100;

}  // namespace

VBxOutput refitToSpeakerCount(VBxOutput clusters, const std::vector<std::vector<double>>& trainingEmbeddings,
                              const std::optional<SpeakerCountConstraints>& constraints, const AppLogger& logger) {
    if (!constraints) return clusters;
    const int64_t k = clusters.numClusters;
    if (constraints->minSpeakers <= k && k <= constraints->maxSpeakers) return clusters;
    // A count below the minimum moves up to it, and a count above the maximum moves down to it.
    const int64_t target = k < constraints->minSpeakers ? constraints->minSpeakers : constraints->maxSpeakers;
    logger.info("Speaker count " + std::to_string(k) + " outside bounds [" + std::to_string(constraints->minSpeakers) +
                ", " + std::to_string(constraints->maxSpeakers) + "]; re-clustering to " + std::to_string(target));
    // No seed is passed, so the refit labels can differ from run to run.
    auto kmeans = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, kRefitKMeansPasses);
    // Only the hard labels, centroids and counts change; gamma, pi and elbos keep their values
    // from before the refit.
    clusters.hardClusters = {std::move(kmeans.clusters)};
    clusters.centroids = std::move(kmeans.centroids);
    clusters.numClusters = target;
    clusters.wasAdjusted = true;
    clusters.originalClusterCount = k;
    return clusters;
}

VBxOutput clustersFromLabels(const std::vector<int64_t>& labels) {
    VBxOutput clusters;
    clusters.hardClusters = {labels};
    // The count is one past the largest label, which assumes the labels start at 0: {0, 2, 1}
    // gives 3.
    clusters.numClusters = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
    return clusters;
}

}  // namespace vokaline
