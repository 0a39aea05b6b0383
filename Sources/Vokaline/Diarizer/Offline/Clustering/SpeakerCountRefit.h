#pragma once

#include "Vokaline/Diarizer/Offline/Clustering/SpeakerCountConstraints.h"
#include "Vokaline/Diarizer/Offline/Core/VBxOutput.h"
#include "Vokaline/Shared/AppLogger.h"

#include <optional>
#include <vector>

namespace vokaline {

// The final clusters brought into the caller's speaker-count bounds: when
// their count lies outside them, k-means on the training embeddings
// re-clusters into the nearest allowed count, keeping its centroids and the
// count it replaced. Without constraints, or inside them, the clusters pass
// unchanged. Never fails.
VBxOutput refitToSpeakerCount(VBxOutput clusters, const std::vector<std::vector<double>>& trainingEmbeddings,
                              const std::optional<SpeakerCountConstraints>& constraints, const AppLogger& logger);

// Agglomerative labels (numbered from 0) taken as the final hard clusters,
// as when there is no PLDA projection to refine them with.
VBxOutput clustersFromLabels(const std::vector<int64_t>& labels);

}  // namespace vokaline
