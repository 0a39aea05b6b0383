/*
 * Projects speaker embeddings through a PldaRho Core ML model into rho vectors and compares two
 * rho vectors by cosine similarity. The batch transform checks every embedding's size, warms the
 * model with a zeroed pooled buffer, then cuts the input into batches of at most maxBatchSize.
 * Each batch is written row by row into a fresh aligned Float32 array, predicted, and read back by
 * logical index into rows of doubles. The single-embedding transform wraps its input as a
 * one-element batch.
 */
#include "Vokaline/Diarizer/Offline/Extraction/PLDATransform.h"

#include "Platform/Concurrency/CancellationError.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"
#include "Vokaline/Shared/ZeroCopyDiarizerFeatureProvider.h"

#include <cmath>

namespace vokaline {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// Writes the embedding into row `row` of a Float32 [n, 256] array, whatever its strides.
void writeRow(MLMultiArray& array, int64_t row, const std::vector<float>& embedding) {
    // Element k of row r sits at r*strides[0] + k*strides[1], so padded rows also land correctly;
    // with strides {256, 1}, row 2 starts at 512.
    auto* base = static_cast<float*>(array.dataPointer());
    const int64_t rowStart = row * array.strides()[0];
    const int64_t step = array.strides()[1];
    for (size_t k = 0; k < embedding.size(); ++k) base[rowStart + static_cast<int64_t>(k) * step] = embedding[k];
}

}  // namespace

PLDATransform::PLDATransform(std::shared_ptr<coreml::MLModel> pldaRhoModel, std::vector<double> psi, AppLogger logger)
    : model_(std::move(pldaRhoModel)),
      psi_(std::move(psi)),
      logger_(std::move(logger)),
      memoryOptimizer_(std::make_unique<ANEMemoryOptimizer>()) {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          std::stop_token stop) {
    // Empty input returns before the model check, so it succeeds even without a model.
    if (embeddings.empty()) return {};
    // Every size is checked before any prediction, so one bad embedding fails the whole call with
    // nothing computed.
    for (const auto& embedding : embeddings)
        if (static_cast<int64_t>(embedding.size()) != embeddingDimension)
            throw OfflineDiarizationError::invalidConfiguration("Expected 256-dim embeddings, got " +
                                                                std::to_string(embedding.size()));
    if (!model_) throw OfflineDiarizationError::processingFailed("No PldaRho model to project embeddings with");
    // Runs on every call, before the first batch.
    warmUp();
    std::vector<std::vector<double>> rows;
    rows.reserve(embeddings.size());
    // If maxBatchSize were 32, 70 embeddings would run as batches of 32, 32 and 6; a stop request
    // before a batch throws and discards rows already computed.
    for (size_t first = 0; first < embeddings.size(); first += maxBatchSize) {
        if (stop.stop_requested()) throw platform::CancellationError();
        const size_t count = std::min<size_t>(maxBatchSize, embeddings.size() - first);
        for (auto& row : transformBatch(embeddings, first, count)) rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding, std::stop_token stop) {
    if (static_cast<int64_t>(embedding.size()) != embeddingDimension)
        throw OfflineDiarizationError::invalidConfiguration("Expected 256-dim embedding, got " +
                                                            std::to_string(embedding.size()));
    auto rows = transform(std::vector<std::vector<float>>{embedding}, std::move(stop));
    // The size check above guarantees one row unless the batch call itself returned none.
    return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

void PLDATransform::warmUp() {
    // Warmup failures are only logged at debug level; a real fault resurfaces as an error in
    // transformBatch.
    try {
        const auto buffer = memoryOptimizer_->getPooledBuffer("offline_plda_warmup_embedding_256",
                                                              {1, embeddingDimension}, MLMultiArrayDataType::Float32);
        // Zeroed because the pooled buffer may still hold earlier contents.
        reset(*buffer, 0);
        const ZeroCopyDiarizerFeatureProvider input({{"embeddings", coreml::MLFeatureValue(buffer)}});
        prefetchToNeuralEngine(*buffer);
        (void)model_->prediction(input);
    } catch (const std::exception& error) {
        logger_.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
    }
}

std::vector<std::vector<double>> PLDATransform::transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                               size_t first, size_t count) {
    const auto n = static_cast<int64_t>(count);
    const auto array = memoryOptimizer_->createAlignedArray({n, embeddingDimension}, MLMultiArrayDataType::Float32);
    for (int64_t i = 0; i < n; ++i) writeRow(*array, i, embeddings[first + static_cast<size_t>(i)]);
    const ZeroCopyDiarizerFeatureProvider input({{"embeddings", coreml::MLFeatureValue(array)}});
    prefetchToNeuralEngine(*array);
    const auto output = model_->prediction(input, coreml::MLPredictionOptions{});
    const auto rho = output->featureValue("rho");
    if (!rho || !rho->multiArrayValue())
        throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    const MLMultiArray& values = *rho->multiArrayValue();
    // Read by logical index through the strides; never assume a contiguous Float32 block.
    if (values.dataType() != MLMultiArrayDataType::Float32)
        throw OfflineDiarizationError::processingFailed("PldaRho rho output has unsupported data type " +
                                                        std::to_string(static_cast<int32_t>(values.dataType())));
    // Only the first n*rhoDimension logical values are used; any extra are ignored, and fewer
    // throw.
    const int64_t needed = n * rhoDimension;
    if (values.count() < needed)
        throw OfflineDiarizationError::processingFailed("PldaRho rho output holds " + std::to_string(values.count()) +
                                                        " values; expected " + std::to_string(needed));
    std::vector<std::vector<double>> rows(count, std::vector<double>(rhoDimension));
    std::vector<float> data(static_cast<size_t>(values.count()));
    // Copies by logical index, so a strided or padded rho output is read in row-major order.
    coreml::copyLogicalElements(values, data.data());
    for (int64_t i = 0; i < needed; ++i)
        rows[static_cast<size_t>(i / rhoDimension)][i % rhoDimension] = data[static_cast<size_t>(i)];
    return rows;
}

double PLDATransform::score(const std::vector<double>& a, const std::vector<double>& b) {
    // A wrong-length or mismatched pair scores 0, the same as orthogonal vectors.
    if (static_cast<int64_t>(a.size()) != rhoDimension || b.size() != a.size()) return 0;
    double dot = 0, squaresA = 0, squaresB = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        squaresA += a[i] * a[i];
        squaresB += b[i] * b[i];
    }
    const double norms = std::sqrt(squaresA) * std::sqrt(squaresB);
    // A zero vector on either side gives 0 instead of dividing by zero; otherwise the result lies
    // in [-1, 1].
    return norms > 0 ? dot / norms : 0;
}

}  // namespace vokaline
