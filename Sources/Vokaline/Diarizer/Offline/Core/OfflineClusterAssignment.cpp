/*
 * Turns clustering results into one speaker index per embedding and into the outputs built from
 * those indices. selectTrainingEmbeddings chooses which embeddings feed the clustering.
 * computeCentroids takes the k-means centroids first, then VBx's gamma-weighted means, then the
 * means of the initial labels. assignEmbeddings maps every embedding to its most cosine-similar
 * centroid. buildChunkAssignments and buildPublicChunkEmbeddings turn those indices into the
 * reconstruction table and public records, and exportEmbeddings writes them as JSON. No state is
 * kept between calls.
 */
#include "Vokaline/Diarizer/Offline/Core/OfflineClusterAssignment.h"

#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/JSON/JsonStyle.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace vokaline {

namespace {

using Vectors = OfflineClusterAssignment::Vectors;

// x × (1 ÷ √Σx²) when the sum is positive; otherwise unchanged.
std::vector<double> unitVector(std::vector<double> vector) {
    // For example, {3, 4} has squares 25 and scale 0.2, giving {0.6, 0.8}. An all-zero vector
    // stays zero, so it scores 0 against every centroid.
    double squares = 0;
    for (double value : vector) squares += value * value;
    if (squares > 0) {
        const double scale = 1.0 / std::sqrt(squares);
        for (double& value : vector) value *= scale;
    }
    return vector;
}

}  // namespace

std::vector<int64_t> OfflineClusterAssignment::selectTrainingEmbeddings(
    const std::vector<TimedEmbedding>& timedEmbeddings) {
    // An embedding with any NaN or infinity is left out; the indices stay in ascending order.
    std::vector<int64_t> finite;
    for (size_t i = 0; i < timedEmbeddings.size(); ++i) {
        bool allFinite = true;
        for (float value : timedEmbeddings[i].embedding256) allFinite = allFinite && std::isfinite(value);
        if (allFinite) finite.push_back(static_cast<int64_t>(i));
    }
    // When every embedding has a non-finite value, all indices are returned so the clustering
    // still gets input; an empty input gives an empty result either way.
    if (!finite.empty()) return finite;
    std::vector<int64_t> every(timedEmbeddings.size());
    for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<int64_t>(i);
    return every;
}

Vectors OfflineClusterAssignment::computeCentroids(const Vectors& training, const VBxOutput& vbx,
                                                   const std::vector<int64_t>& initialClusters) {
    if (training.empty()) return {};
    // D is the first training vector's length; rows of another length are skipped below.
    const size_t D = training.front().size();
    // Once a k-means adjustment has replaced the VBx clusters, its centroids are returned whenever
    // there are any.
    if (vbx.wasAdjusted && !vbx.centroids.empty()) return vbx.centroids;
    if (!vbx.gamma.empty() && !vbx.pi.empty()) {
        Vectors centroids;
        // Only rows present in both the training set and gamma contribute; extra rows of either
        // are ignored.
        const size_t rows = std::min(training.size(), vbx.gamma.size());
        for (size_t k = 0; k < vbx.pi.size(); ++k) {
            // The negated test also skips a NaN pi. Skipped clusters leave no centroid, so the
            // indices count active clusters only: pi {0.6, 0, 0.4} gives two centroids, 0 and 1.
            if (!(vbx.pi[k] > 1e-7)) continue;
            std::vector<double> centroid(D, 0.0);
            double weightSum = 0;
            for (size_t i = 0; i < rows; ++i) {
                if (training[i].size() != D) continue;
                const double w = k < vbx.gamma[i].size() ? vbx.gamma[i][k] : 0.0;
                // Zero, negative and NaN responsibilities add nothing to the weighted sum.
                if (!(w > 0)) continue;
                for (size_t j = 0; j < D; ++j) centroid[j] += w * training[i][j];
                weightSum += w;
            }
            // An active cluster with no positive weight keeps an all-zero centroid, which scores 0
            // against every embedding in assignEmbeddings.
            if (weightSum > 0) {
                for (double& value : centroid) value /= weightSum;
            } else {
                std::fill(centroid.begin(), centroid.end(), 0.0);
            }
            centroids.push_back(std::move(centroid));
        }
        // If no cluster was active, the initial labels decide the centroids.
        if (!centroids.empty()) return centroids;
    }
    return computeCentroidsFromClusters(training, initialClusters);
}

Vectors OfflineClusterAssignment::computeCentroidsFromClusters(const Vectors& embeddings,
                                                               const std::vector<int64_t>& clusters) {
    // Labels must pair one to one with embeddings; otherwise there are no centroids.
    if (embeddings.empty() || embeddings.size() != clusters.size()) return {};
    const size_t D = embeddings.front().size();
    // std::map orders the labels, so centroid i belongs to the i-th smallest label, and labels
    // need not be consecutive: {5, 2, 5} gives the mean for 2 and then the mean for 5.
    std::map<int64_t, std::pair<std::vector<double>, double>> sums;
    for (size_t i = 0; i < embeddings.size(); ++i) {
        if (embeddings[i].size() != D) continue;
        auto& [sum, count] = sums.try_emplace(clusters[i], std::vector<double>(D, 0.0), 0.0).first->second;
        for (size_t j = 0; j < D; ++j) sum[j] += embeddings[i][j];
        count += 1;
    }
    Vectors centroids;
    for (auto& [label, entry] : sums) {
        auto& [sum, count] = entry;
        if (count > 0)
            for (double& value : sum) value /= count;
        centroids.push_back(std::move(sum));
    }
    return centroids;
}

Vectors OfflineClusterAssignment::computeFallbackCentroids(const Vectors& embeddings) {
    if (embeddings.empty()) return {};
    const size_t D = embeddings.front().size();
    std::vector<double> sum(D, 0.0);
    for (const auto& embedding : embeddings) {
        if (embedding.size() != D) continue;
        for (size_t j = 0; j < D; ++j) sum[j] += embedding[j];
    }
    // The divisor counts every vector, including those skipped above for their length.
    const double scale = 1.0 / static_cast<double>(embeddings.size());
    for (double& value : sum) value *= scale;
    return {sum};
}

std::vector<int64_t> OfflineClusterAssignment::assignEmbeddings(const Vectors& embeddingFeatures,
                                                                const Vectors& centroids) {
    if (embeddingFeatures.empty()) return {};
    // Without centroids, every embedding goes to cluster 0.
    if (centroids.empty()) return std::vector<int64_t>(embeddingFeatures.size(), 0);
    Vectors units;
    for (const auto& centroid : centroids) units.push_back(unitVector(centroid));
    std::vector<int64_t> assignments;
    assignments.reserve(embeddingFeatures.size());
    for (const auto& embedding : embeddingFeatures) {
        const std::vector<double> vector = unitVector(embedding);
        int64_t best = 0;
        // Starting at minus infinity takes the first centroid even when every score is negative.
        // The strict comparison keeps the lower index on ties, and a NaN score never wins.
        double bestScore = -std::numeric_limits<double>::infinity();
        for (size_t c = 0; c < units.size(); ++c) {
            double score = 0;
            // An empty embedding, or a length mismatch, scores 0 rather than being skipped.
            if (!vector.empty() && units[c].size() == vector.size())
                for (size_t j = 0; j < vector.size(); ++j) score += vector[j] * units[c][j];
            if (score > bestScore) {
                bestScore = score;
                best = static_cast<int64_t>(c);
            }
        }
        assignments.push_back(best);
    }
    return assignments;
}

std::vector<std::vector<int64_t>> OfflineClusterAssignment::buildChunkAssignments(
    const SegmentationOutput& segmentation, const std::vector<TimedEmbedding>& timedEmbeddings,
    const std::vector<int64_t>& assignments, int64_t clusterCount) {
    // Every slot starts at −2, and negative counts give an empty table.
    std::vector<std::vector<int64_t>> table(
        static_cast<size_t>(std::max<int64_t>(segmentation.numChunks, 0)),
        std::vector<int64_t>(static_cast<size_t>(std::max<int64_t>(segmentation.numSpeakers, 0)), -2));
    for (size_t i = 0; i < timedEmbeddings.size() && i < assignments.size(); ++i) {
        const int64_t c = timedEmbeddings[i].chunkIndex;
        const int64_t s = timedEmbeddings[i].speakerIndex;
        const int64_t a = assignments[i];
        // An embedding whose chunk, speaker slot or assignment falls outside the table or
        // clusterCount is dropped, and its slot keeps −2. A later embedding for the same slot
        // overwrites an earlier one.
        if (c < 0 || c >= static_cast<int64_t>(table.size())) continue;
        auto& row = table[static_cast<size_t>(c)];
        if (s < 0 || s >= static_cast<int64_t>(row.size()) || a < 0 || a >= clusterCount) continue;
        row[static_cast<size_t>(s)] = a;
    }
    return table;
}

std::vector<ChunkEmbedding> OfflineClusterAssignment::buildPublicChunkEmbeddings(
    const std::vector<TimedEmbedding>& timedEmbeddings, const std::vector<int64_t>& assignments,
    const AppLogger& logger) {
    // Each record pairs an embedding with its label by position, so the counts must match exactly.
    if (timedEmbeddings.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timedEmbeddings.size()) +
                       ") != assignments.count (" + std::to_string(assignments.size()) +
                       "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> chunks;
    chunks.reserve(timedEmbeddings.size());
    for (size_t i = 0; i < timedEmbeddings.size(); ++i) {
        const auto& e = timedEmbeddings[i];
        // Labels are 1-based: assignment 0 becomes "S1".
        chunks.push_back({"S" + std::to_string(assignments[i] + 1), e.chunkIndex, e.speakerIndex, e.startTime,
                          e.endTime, e.embedding256, e.rho128});
    }
    return chunks;
}

void OfflineClusterAssignment::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                                const std::vector<int64_t>& assignments,
                                                const std::filesystem::path& path, const AppLogger& logger) {
    nlohmann::json records = nlohmann::json::array();
    for (size_t i = 0; i < embeddings.size(); ++i) {
        const auto& e = embeddings[i];
        records.push_back({{"chunkIndex", e.chunkIndex},
                           {"speakerIndex", e.speakerIndex},
                           {"startFrame", e.startFrame},
                           {"endFrame", e.endFrame},
                           {"startTime", e.startTime},
                           {"endTime", e.endTime},
                           {"embedding256", platform::json::shortestDoubles(e.embedding256)},
                           {"rho128", e.rho128},
                           {"cluster", i < assignments.size() ? assignments[i] : int64_t{-1}}});
    }
    // The whole text is encoded before the file is opened, so an encoding failure leaves any
    // existing file as it was.
    const std::string text = platform::json::encodeCompact(records);
    // O_TRUNC empties an existing file, and a new file gets mode 0644 less the umask. O_CLOEXEC
    // keeps the descriptor out of child processes.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) throw platform::PosixError(errno);
    // A write failure closes the descriptor before rethrowing, so it is not left open.
    try {
        platform::writeAllData(text, descriptor);
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    ::close(descriptor);
    // The count logged is of embeddings, whether or not each had an assignment.
    logger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path.string());
}

}  // namespace vokaline
