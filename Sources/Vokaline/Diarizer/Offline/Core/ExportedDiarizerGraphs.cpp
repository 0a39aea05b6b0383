#include "Vokaline/Diarizer/Offline/Core/ExportedDiarizerGraphs.h"

#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Vokaline/Diarizer/Offline/Extraction/PLDATransform.h"

#include <chrono>
#include <string>

namespace vokaline {

namespace {

// The last declared dimension of a graph value, or -1 when the graph leaves it open.
int64_t declaredLastDimension(const coreml::MLModel& model, const std::string& feature, bool input) {
    const auto& description = model.modelDescription();
    const auto& byName = input ? description.inputDescriptionsByName : description.outputDescriptionsByName;
    const auto found = byName.find(feature);
    if (found == byName.end())
        throw OfflineDiarizationError::modelNotLoaded("graph " + model.folder().string() + " has no " +
                                                      (input ? "input" : "output") + " \"" + feature + "\"");
    const auto& constraint = found->second.multiArrayConstraint;
    if (!constraint || constraint->shape.empty()) return -1;
    const int64_t last = constraint->shape.back();
    return last > 0 ? last : -1;
}

void requireWidth(const coreml::MLModel& model, const std::string& what, const std::string& graphValue,
                  const std::string& feature, bool input, int64_t expected, const std::string& reader) {
    const int64_t declared = declaredLastDimension(model, feature, input);
    if (declared != -1 && declared != expected)
        throw OfflineDiarizationError::modelNotLoaded(what + " graph " + model.folder().string() + " declares " +
                                                      std::to_string(declared) + " " + graphValue + "; " + reader +
                                                      " reads " + std::to_string(expected));
}

}  // namespace

std::shared_ptr<coreml::MLModel> ExportedDiarizerGraphs::loadSegmentation(
    const std::filesystem::path& graphFile, const coreml::MLModelConfiguration& configuration) {
    coreml::MLGraphFeatureNames names;
    names.inputs["audio"] = "input_values";
    names.outputs["log_probs"] = "logits";
    auto model = coreml::MLModel::loadGraphFile(graphFile, names, configuration);
    requireWidth(*model, "Segmentation", "samples per window in `input_values`", "audio", true,
                 segmentationWindowSamples, "the segmentation window");
    requireWidth(*model, "Segmentation", "classes per frame in `logits`", "log_probs", false, segmentationClassCount,
                 "the powerset decoding");
    return model;
}

std::shared_ptr<coreml::MLModel> ExportedDiarizerGraphs::loadEmbedding(
    const std::filesystem::path& graphFile, const coreml::MLModelConfiguration& configuration) {
    auto model = coreml::MLModel::loadGraphFile(graphFile, {}, configuration);
    requireWidth(*model, "Speaker-embedding", "filterbank bands in `feats`", "feats", true, embeddingBandCount,
                 "the speaker filterbank");
    requireWidth(*model, "Speaker-embedding", "values in `embs`", "embs", false, PLDATransform::embeddingDimension,
                 "the clustering");
    return model;
}

OfflineDiarizerModels ExportedDiarizerGraphs::loadModels(const std::filesystem::path& segmentationGraph,
                                                         const std::filesystem::path& embeddingGraph) {
    const auto started = std::chrono::steady_clock::now();
    OfflineDiarizerModels models;
    models.segmentationModel = loadSegmentation(segmentationGraph);
    models.exportedEmbedding = std::make_shared<ExportedSpeakerEmbedding>(loadEmbedding(embeddingGraph));
    models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return models;
}

}  // namespace vokaline
