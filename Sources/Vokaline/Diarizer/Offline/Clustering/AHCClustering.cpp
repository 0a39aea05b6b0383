/*
 * Clusters speaker embeddings bottom-up. cluster checks that every row has the same length, scales
 * each row to unit length, and passes them flat to the fastcluster wrapper's centroid linkage. It
 * then cuts the returned merge tree with assignmentsFromDendrogram, at the distance that
 * convertThresholdToDistance derives from a cosine threshold, and renumbers the labels so
 * embedding 0 is always in cluster 0. Unequal lengths or a nonzero status from the routine give
 * one cluster per embedding instead of an exception.
 */
#include "Vokaline/Diarizer/Offline/Clustering/AHCClustering.h"

#include "FastClusterWrapper/FastClusterWrapper.h"
#include "Platform/Audio/AudioFormat.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <unordered_map>

namespace vokaline {

namespace {

// These are the fallback labels 0, 1, …, count−1, one cluster per point.
std::vector<int64_t> eachItsOwnCluster(size_t count) {
    std::vector<int64_t> labels(count);
    std::iota(labels.begin(), labels.end(), int64_t{0});
    return labels;
}

// Renumbers labels by first appearance.
std::vector<int64_t> renumbered(const std::vector<int64_t>& labels) {
    std::unordered_map<int64_t, int64_t> numbers;
    std::vector<int64_t> result;
    result.reserve(labels.size());
    for (int64_t label : labels) {
        // numbers.size() is evaluated before the insertion, so each unseen label takes the next
        // number and a repeated one keeps its old number: {5, 2, 5, 7} becomes {0, 1, 0, 2}.
        const auto [entry, inserted] = numbers.try_emplace(label, static_cast<int64_t>(numbers.size()));
        result.push_back(entry->second);
    }
    return result;
}

}  // namespace

AHCClustering::AHCClustering(AppLogger logger)
    : logger_(std::move(logger)), signposter_("com.vokaline.diarization", "PointsOfInterest") {}

std::vector<int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                            double threshold) const {
    const size_t n = embeddingFeatures.size();
    if (n == 0) return {};
    const size_t d = embeddingFeatures.front().size();
    // Empty embeddings carry no distance information, so all of them share cluster 0.
    if (d == 0) return std::vector<int64_t>(n, 0);
    if (n == 1) return {0};
    [[maybe_unused]] const auto interval = signposter_.beginInterval("Agglomerative Hierarchical Clustering");

    for (const auto& embedding : embeddingFeatures) {
        if (embedding.size() != d) {
            logger_.error("AHC received embeddings of unequal length");
            return eachItsOwnCluster(n);
        }
    }
    // Unit rows; a zero row stays zero and a NaN or infinity reaches the routine.
    std::vector<double> points(n * d);
    for (size_t i = 0; i < n; ++i) {
        const auto& embedding = embeddingFeatures[i];
        double squaredNorm = 0;
        for (double value : embedding) squaredNorm += value * value;
        // A zero row would divide by zero, so its scale is 0 and it stays at the origin.
        const double scale = squaredNorm > 0 ? 1.0 / std::sqrt(squaredNorm) : 0.0;
        for (size_t k = 0; k < d; ++k) points[i * d + k] = embedding[k] * scale;
    }

    // A tree of n points has n−1 merges, each stored as four values.
    std::vector<double> linkage(4 * n - 4, 0.0);
    const int32_t status = fastcluster_compute_centroid_linkage(points.data(), n, d, linkage.data(), linkage.size());
    if (status != 0) {
        logger_.error("fastcluster failed with status " + std::to_string(status));
        return eachItsOwnCluster(n);
    }
    return renumbered(assignmentsFromDendrogram(linkage, n, convertThresholdToDistance(threshold)));
}

double AHCClustering::convertThresholdToDistance(double threshold) const {
    // A NaN threshold maps to +∞ so every merge height passes the cut.
    if (std::isnan(threshold)) return std::numeric_limits<double>::infinity();
    if (std::fabs(threshold) > 1)
        logger_.debug("Clustering threshold " + platform::doubleText(threshold) +
                      " outside cosine range; clamping to [-1, 1]");
    const double clamped = std::max(threshold, -1.0);
    // A threshold of 1 or more gives distance 0, so only identical points merge. 0.5 gives √1 = 1,
    // and −1 or less gives √4 = 2, so any finite result lies in [0, 2].
    const double squared = threshold < 1 ? 2 - 2 * clamped : 0.0;
    return std::sqrt(std::max(squared, 0.0));
}

std::vector<int64_t> AHCClustering::assignmentsFromDendrogram(const std::vector<double>& linkage, size_t count,
                                                              double distanceThreshold) {
    if (count < 1) return {};
    if (count == 1) return {0};
    // Merge node ids run from count to 2·count−2, and node m is stored at row m−count, so the last
    // merge is the root.
    const size_t root = 2 * count - 2;
    // A linkage too short to hold every merge row cannot be walked, so each point keeps its own
    // cluster.
    if (linkage.size() < 4 * (count - 1)) return eachItsOwnCluster(count);

    std::vector<int64_t> labels(count, -1);
    int64_t nextLabel = 0;
    // A child id that is not below its parent (a tree that was not built by
    // the routine) is not followed.
    const auto child = [&](size_t node, size_t column) -> std::optional<size_t> {
        const double value = linkage[4 * (node - count) + column];
        // The test is written negated so that a NaN id is rejected along with out-of-range ones.
        if (!(value >= 0 && value < static_cast<double>(node))) return std::nullopt;
        return static_cast<size_t>(value);
    };
    const auto labelSubtree = [&](size_t top, int64_t label) {
        std::vector<size_t> pending{top};
        while (!pending.empty()) {
            const size_t node = pending.back();
            pending.pop_back();
            // A leaf inside an accepted subtree takes that subtree's label, and a merge node
            // pushes both of its children.
            if (node < count) {
                labels[node] = label;
                continue;
            }
            for (size_t column : {0, 1})
                if (const auto next = child(node, column)) pending.push_back(*next);
        }
    };

    std::vector<size_t> pending{root};
    while (!pending.empty()) {
        const size_t node = pending.back();
        pending.pop_back();
        if (node < count) {
            // A leaf reached through a split above the threshold is a singleton cluster.
            if (labels[node] < 0) labels[node] = nextLabel++;
            continue;
        }
        const double height = linkage[4 * (node - count) + 2];
        // A NaN height fails this test, so that merge is split like one above the threshold.
        if (height <= distanceThreshold) {
            labelSubtree(node, nextLabel++);
            continue;
        }
        // Above the threshold (or NaN): both children, the larger id first.
        const auto first = child(node, 0);
        const auto second = child(node, 1);
        std::vector<size_t> children;
        if (first) children.push_back(*first);
        if (second) children.push_back(*second);
        // Sorting ascending and pushing in that order puts the larger id on top of the stack, so
        // it is labelled first.
        std::sort(children.begin(), children.end());
        for (size_t next : children) pending.push_back(next);  // the larger is taken first
    }
    // Leaves that were cut off behind an unfollowed child id get fresh labels after the walk, in
    // index order.
    for (int64_t& label : labels)
        if (label < 0) label = nextLabel++;
    return labels;
}

}  // namespace vokaline
