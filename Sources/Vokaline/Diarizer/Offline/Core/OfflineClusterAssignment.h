#pragma once

#include "Vokaline/Diarizer/Core/ChunkEmbedding.h"
#include "Vokaline/Diarizer/Offline/Core/SegmentationOutput.h"
#include "Vokaline/Diarizer/Offline/Core/TimedEmbedding.h"
#include "Vokaline/Diarizer/Offline/Core/VBxOutput.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vokaline {

// The steps the offline diarizer runs between the clustering and the
// reconstruction: which embeddings train the clustering, one centroid per
// speaker, the nearest centroid of every embedding, the per-window table the
// reconstruction reads, and the run's two optional outputs. Vectors of
// another length than the first training vector are skipped by the centroid
// steps; gamma rows shorter than pi count their missing entries as 0.
struct OfflineClusterAssignment {
    using Vectors = std::vector<std::vector<double>>;

    // Indices of the embeddings whose 256 values are all finite; every index when none is.
    static std::vector<int64_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings);
    // The re-clustering's centroids, else one per active VBx cluster (pi > 1e-7), else from the labels.
    static Vectors computeCentroids(const Vectors& trainingEmbeddings, const VBxOutput& vbxOutput,
                                    const std::vector<int64_t>& initialClusters);
    // One mean per distinct label, labels ascending; none when the counts differ.
    static Vectors computeCentroidsFromClusters(const Vectors& embeddings, const std::vector<int64_t>& clusters);
    // The mean of all vectors, or none.
    static Vectors computeFallbackCentroids(const Vectors& embeddings);
    // The index of the most cosine-similar centroid per vector (ties to the lower index; 0 without centroids).
    static std::vector<int64_t> assignEmbeddings(const Vectors& embeddingFeatures, const Vectors& centroids);
    // numChunks rows of numSpeakers entries: the assigned centroid, or −2.
    static std::vector<std::vector<int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                                   const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                   const std::vector<int64_t>& assignments,
                                                                   int64_t clusterCount);
    // One ChunkEmbedding ("S" + assignment + 1) per embedding; [] with a warning when the counts differ.
    static std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                  const std::vector<int64_t>& assignments,
                                                                  const AppLogger& logger);
    // Every embedding with its cluster (−1 past the assignments) as one compact
    // JSON array, replacing the file (not atomically). A non-finite value fails
    // before anything is written; encoding and file errors pass unchanged.
    static void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<int64_t>& assignments,
                                 const std::filesystem::path& path, const AppLogger& logger);
};

}  // namespace vokaline
