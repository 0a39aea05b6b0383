#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerModels.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace vokaline {

// The published segmentation and speaker-embedding graphs, each loaded from
// its bare file with the feature names the offline stages use. A graph the
// runtime cannot run (an operator it lacks) is refused by the load with the
// runtime's own error; a graph that lacks a value the stages read, or
// declares another width for it, is refused with DiarizerGraphMismatch
// naming the graph's width and the expected one. A width the graph leaves
// open is checked the same way on what its predictions give. The
// configuration sets, among others, how many threads a prediction may keep
// busy.
struct ExportedDiarizerGraphs {
    // Segmentation: "audio" is the graph's `input_values` [B, 1, 160000] and
    // "log_probs" its `logits` [B, 589, 7], log-probabilities of the seven
    // powerset classes.
    static constexpr int64_t segmentationClassCount = 7;
    static constexpr int64_t segmentationWindowSamples = 160000;
    static std::shared_ptr<coreml::MLModel> loadSegmentation(const std::filesystem::path& graphFile,
                                                             const coreml::MLModelConfiguration& configuration = {});
    // Throws DiarizerGraphMismatch unless the scores a prediction of the
    // graph in `graphFile` gave hold the seven classes on their last axis.
    static void checkSegmentationScores(const std::filesystem::path& graphFile, const coreml::MLMultiArray& scores);

    // Speaker embedding: `feats` [B, T, 80] filterbank frames to `embs`
    // [B, 256], pooled over time inside the graph.
    static constexpr int64_t embeddingBandCount = 80;
    static std::shared_ptr<coreml::MLModel> loadEmbedding(const std::filesystem::path& graphFile,
                                                          const coreml::MLModelConfiguration& configuration = {});

    // The pipeline runs the segmentation beside the embeddings, and it is a
    // fraction of their work: its predictions take a quarter of a thread
    // budget (at least one), so that it stays ahead without taking the
    // embeddings' processors.
    static int segmentationThreadCount(int threadBudget);

    // The offline diarizer's models over the two graphs, with no PLDA model:
    // the published graphs carry none, so clustering ends with the
    // agglomerative clusters. The segmentation's scores are checked at every
    // prediction, and its predictions take segmentationThreadCount of the
    // default budget. The load's refusals pass on unchanged.
    static OfflineDiarizerModels loadModels(const std::filesystem::path& segmentationGraph,
                                            const std::filesystem::path& embeddingGraph);
};

}  // namespace vokaline
