#pragma once

#include "Platform/Log/Signposter.h"
#include "Vokaline/Diarizer/Offline/Clustering/SpeakerCountConstraints.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "Vokaline/Diarizer/Offline/Core/VBxOutput.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vokaline {

class PLDATransform;

// The second clustering stage: variational Bayes over the PLDA projections,
// started from the agglomerative clusters. The speaker count stays that of
// the warm start; when it breaks the caller's bounds, k-means on the raw
// embeddings re-clusters into the nearest allowed count. Never fails.
class VBxClustering {
public:
    VBxClustering(OfflineDiarizerConfig config, const PLDATransform& pldaTransform,
                  AppLogger logger = AppLogger("OfflineVBx"));
    // The same with the PLDA psi vector given directly.
    VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi, AppLogger logger = AppLogger("OfflineVBx"));

    // Refines the warm-start labels (one per rho vector, numbered from 0).
    VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                     const std::vector<int64_t>& initialClusters) const;

    // refine, then k-means on the training embeddings when the cluster count
    // lies outside the constraints.
    VBxOutput refineWithConstraints(const std::vector<std::vector<double>>& rhoFeatures,
                                    const std::vector<std::vector<double>>& trainingEmbeddings,
                                    const std::vector<int64_t>& initialClusters,
                                    const std::optional<SpeakerCountConstraints>& constraints) const;

    struct Inference {
        std::vector<double> gamma;  // frames × speakers, row-major
        std::vector<double> pi;
        std::vector<double> elbos;
    };

    // The inference on T×D features (row-major) from a T×S warm start. Throws
    // ASRError::processingFailed when T, S, D or S·D reaches 2^31 (checked in
    // that order, before any data is read).
    static Inference runVBx(const std::vector<double>& features, int64_t frameCount, int64_t dimension,
                            const std::vector<double>& phi, std::vector<double> initialGamma, int64_t speakerCount,
                            int64_t maxIterations, double epsilon, double Fa, double Fb, double initSmoothing);

private:
    OfflineDiarizerConfig config_;
    std::vector<double> psi_;
    AppLogger logger_;
    platform::Signposter signposter_;
};

}  // namespace vokaline
