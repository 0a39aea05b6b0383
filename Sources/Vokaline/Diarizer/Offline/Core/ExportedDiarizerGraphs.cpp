/*
 * Loads the two published graphs and refuses any graph that lacks a value the stages read or
 * declares another width on its last axis. The segmentation load maps the graph's input_values and
 * logits to the stage names audio and log_probs, while the embedding graph keeps its own names.
 * loadModels combines the two loads. It gives the segmentation a quarter of the configuration's
 * thread count and attaches a check of every prediction's scores, bound to the graph's folder. It
 * then wraps the embedding graph and records how long all of this took.
 */
#include "Vokaline/Diarizer/Offline/Core/ExportedDiarizerGraphs.h"

#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/Diarizer/Offline/Core/DiarizerGraphMismatch.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace vokaline {

namespace {

using GraphValue = DiarizerGraphMismatch::Value;

// Refuses a graph that lacks the value or declares another width for its
// last axis; a width the graph leaves open is checked at the predictions.
void requireDeclaredWidth(const coreml::MLModel& model, const std::string& feature, GraphValue value) {
    const auto& description = model.modelDescription();
    // Inputs are looked up among the input descriptions and outputs among the output descriptions,
    // chosen by isInput.
    const auto& byName = DiarizerGraphMismatch::isInput(value) ? description.inputDescriptionsByName
                                                               : description.outputDescriptionsByName;
    const auto found = byName.find(feature);
    if (found == byName.end()) throw DiarizerGraphMismatch::missing(model.folder(), value);
    const auto& constraint = found->second.multiArrayConstraint;
    // With no multi-array constraint, or an empty shape, there is nothing to check at load.
    if (!constraint || constraint->shape.empty()) return;
    const int64_t last = constraint->shape.back();
    // A last dimension of 0 or below is treated as open and left unchecked here. For example, a
    // declared shape [1, 589, 7] checks 7 against the expected 7.
    if (last > 0) DiarizerGraphMismatch::require(model.folder(), value, last);
}

}  // namespace

std::shared_ptr<coreml::MLModel> ExportedDiarizerGraphs::loadSegmentation(
    const std::filesystem::path& graphFile, const coreml::MLModelConfiguration& configuration) {
    coreml::MLGraphFeatureNames names;
    names.inputs["audio"] = "input_values";
    names.outputs["log_probs"] = "logits";
    auto model = coreml::MLModel::loadGraphFile(graphFile, names, configuration);
    // The lookups use the stage names "audio" and "log_probs" that the names map above binds to
    // the graph's names.
    requireDeclaredWidth(*model, "audio", GraphValue::segmentationWindow);
    requireDeclaredWidth(*model, "log_probs", GraphValue::segmentationClasses);
    return model;
}

std::shared_ptr<coreml::MLModel> ExportedDiarizerGraphs::loadEmbedding(
    const std::filesystem::path& graphFile, const coreml::MLModelConfiguration& configuration) {
    auto model = coreml::MLModel::loadGraphFile(graphFile, {}, configuration);
    requireDeclaredWidth(*model, "feats", GraphValue::embeddingBands);
    requireDeclaredWidth(*model, "embs", GraphValue::embeddingValues);
    return model;
}

void ExportedDiarizerGraphs::checkSegmentationScores(const std::filesystem::path& graphFile,
                                                     const coreml::MLMultiArray& scores) {
    const auto& shape = scores.shape();
    // A scores array with an empty shape counts as width 0, which never equals 7, so it always
    // throws.
    DiarizerGraphMismatch::require(graphFile, GraphValue::segmentationClasses, shape.empty() ? 0 : shape.back());
}

// Integer division rounds down: a budget of 10 gives 2, and any budget below 8 gives 1.
int ExportedDiarizerGraphs::segmentationThreadCount(int threadBudget) { return std::max(1, threadBudget / 4); }

OfflineDiarizerModels ExportedDiarizerGraphs::loadModels(const std::filesystem::path& segmentationGraph,
                                                         const std::filesystem::path& embeddingGraph) {
    const auto started = std::chrono::steady_clock::now();
    OfflineDiarizerModels models;
    coreml::MLModelConfiguration segmentationShare;
    // The default configuration's own thread count is the budget being divided.
    segmentationShare.threadCount = segmentationThreadCount(segmentationShare.threadCount);
    models.segmentationModel = loadSegmentation(segmentationGraph, segmentationShare);
    // The folder is captured by value, so every prediction check names the same path the load
    // errors use.
    models.segmentationScoresCheck = [graph = models.segmentationModel->folder()](const coreml::MLMultiArray& scores) {
        checkSegmentationScores(graph, scores);
    };
    // The embedding graph loads with a default configuration, so it keeps the undivided thread
    // count.
    models.exportedEmbedding = std::make_shared<ExportedSpeakerEmbedding>(loadEmbedding(embeddingGraph));
    // Seconds as a double, covering both loads and their width checks.
    models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return models;
}

}  // namespace vokaline
