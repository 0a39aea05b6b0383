#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "Vokaline/Diarizer/Offline/Core/SegmentationOutput.h"
#include "Vokaline/Diarizer/Offline/Core/TimedEmbedding.h"
#include "Vokaline/Diarizer/Offline/Extraction/ExportedSpeakerEmbedding.h"
#include "Vokaline/Diarizer/Offline/Extraction/PLDATransform.h"
#include "Vokaline/Diarizer/Offline/Extraction/SegmentationChunkSequence.h"
#include "Vokaline/Shared/ANEMemoryOptimizer.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/AudioSampleSource.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace vokaline {

// The FBank and embedding models of one diarization run with the shapes they
// take, and the extraction of one embedding per window and usable speaker
// slot from a stream of segmentation chunks.
class OfflineEmbeddingExtractor {
public:
    // Reads the models' feature descriptions. A missing or wrongly typed
    // required feature is logged at error level and thrown as modelNotLoaded.
    static std::unique_ptr<OfflineEmbeddingExtractor> make(std::shared_ptr<coreml::MLModel> fbankModel,
                                                           std::shared_ptr<coreml::MLModel> embeddingModel,
                                                           std::shared_ptr<PLDATransform> pldaTransform,
                                                           OfflineDiarizerConfig config);

    // The same over the published embedding graph, which reads the window's
    // own samples: the "FBank" step hands each window's samples on as they
    // are, and each mask (at the segmentation's 589 frames) goes with them to
    // the graph's embedding of the frames it chooses.
    static std::unique_ptr<OfflineEmbeddingExtractor> makeExported(std::shared_ptr<ExportedSpeakerEmbedding> embedding,
                                                                   std::shared_ptr<PLDATransform> pldaTransform,
                                                                   OfflineDiarizerConfig config);

    const std::vector<int64_t>& fbankInputShape() const { return fbankInputShape_; }
    const std::vector<int64_t>& weightInputShape() const { return weightInputShape_; }
    int64_t audioSampleCount() const { return audioSampleCount_; }
    int64_t weightFrameCount() const { return weightFrameCount_; }
    int64_t modelBatchLimit() const { return modelBatchLimit_; }

    // FBank features per input array, in order (one batch prediction).
    std::vector<std::shared_ptr<coreml::MLMultiArray>> runFbankBatch(
        const std::vector<std::shared_ptr<coreml::MLMultiArray>>& audioArrays) const;
    std::shared_ptr<coreml::MLMultiArray> runFbankModel(const std::shared_ptr<coreml::MLMultiArray>& audioArray) const;
    // New zero-filled aligned inputs with the first samples or weights copied in.
    std::shared_ptr<coreml::MLMultiArray> prepareFbankInput(const float* chunk, int64_t length) const;
    std::shared_ptr<coreml::MLMultiArray> prepareWeightsInput(const std::vector<float>& weights) const;
    // One embedding for one window's features and one mask. With the
    // exported graph, `windowFilterbank` (when given) keeps the window's
    // filterbank: computed by the first speaker's call, reused by the others.
    std::vector<float> runEmbeddingModel(const std::shared_ptr<coreml::MLMultiArray>& fbankFeatures,
                                         const std::shared_ptr<coreml::MLMultiArray>& weightsArray,
                                         std::optional<SpeakerFilterbank>* windowFilterbank = nullptr) const;
    void performEmbeddingWarmup() const;

    // One TimedEmbedding per window and usable slot, in window then slot
    // order, as the chunks arrive. A failing sequence, source or model ends
    // the run with its error and no result; a stop request is noticed at the
    // next chunk (platform::CancellationError).
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audio, SegmentationChunkSequence& chunks,
                                                  std::stop_token stop = {});
    // The same over samples and a finished segmentation.
    std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float>& audio,
                                                  const SegmentationOutput& segmentation, std::stop_token stop = {});

    // Shape rules for feature constraints (used by construction).
    static int64_t resolveElementCount(const std::optional<coreml::MLMultiArrayConstraint>& constraint,
                                       int64_t fallback);
    static int64_t dimensionHint(const std::optional<coreml::MLMultiArrayConstraint>& constraint);
    static std::vector<int64_t> sanitizedShape(const std::optional<coreml::MLMultiArrayConstraint>& constraint,
                                               const std::vector<int64_t>& fallback);
    static std::vector<int64_t> sanitizedShape(const std::vector<int64_t>& shape, const std::vector<int64_t>& fallback);

private:
    OfflineEmbeddingExtractor(std::shared_ptr<coreml::MLModel> fbankModel,
                              std::shared_ptr<coreml::MLModel> embeddingModel,
                              std::shared_ptr<PLDATransform> pldaTransform, OfflineDiarizerConfig config);
    struct Run;

    std::shared_ptr<coreml::MLModel> fbankModel_;
    std::shared_ptr<coreml::MLModel> embeddingModel_;
    std::shared_ptr<ExportedSpeakerEmbedding> exportedEmbedding_;
    std::shared_ptr<PLDATransform> pldaTransform_;
    OfflineDiarizerConfig config_;
    AppLogger logger_;
    std::unique_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::vector<int64_t> fbankInputShape_;
    std::vector<int64_t> weightInputShape_;
    int64_t audioSampleCount_ = 0;
    int64_t weightFrameCount_ = 0;
    int64_t modelBatchLimit_ = 1;
};

}  // namespace vokaline
