#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/Shared/ANEMemoryOptimizer.h"
#include "Vokaline/Shared/AppLogger.h"

#include <memory>
#include <stop_token>
#include <vector>

namespace vokaline {

// Projects 256-value speaker embeddings to 128-value PLDA features through the
// PldaRho model, in batches of at most 32, and carries the PLDA psi vector
// that VBx reads. Calls on one transform run one at a time.
class PLDATransform {
public:
    static constexpr int64_t embeddingDimension = 256;
    static constexpr int64_t rhoDimension = 128;
    static constexpr int64_t maxBatchSize = 32;

    PLDATransform(std::shared_ptr<coreml::MLModel> pldaRhoModel, std::vector<double> psi,
                  AppLogger logger = AppLogger("OfflinePLDA"));

    // Whether a PldaRho model was given; without one there is nothing to
    // project with, and transform fails on any non-empty input.
    bool hasProjection() const { return model_ != nullptr; }

    // psi exactly as loaded.
    const std::vector<double>& phiParameters() const { return psi_; }

    // One row of 128 values per embedding, in input order; every length is
    // checked before the first prediction. A stop request between batches
    // throws platform::CancellationError and returns nothing.
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                               std::stop_token stop = {});
    // One embedding of 256 values.
    std::vector<double> transform(const std::vector<float>& embedding, std::stop_token stop = {});

    // Cosine similarity of two 128-value projections; 0 for other lengths or a zero vector.
    static double score(const std::vector<double>& a, const std::vector<double>& b);

private:
    std::vector<std::vector<double>> transformBatch(const std::vector<std::vector<float>>& embeddings, size_t first,
                                                    size_t count);
    void warmUp();

    std::shared_ptr<coreml::MLModel> model_;
    std::vector<double> psi_;
    AppLogger logger_;
    std::unique_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace vokaline
