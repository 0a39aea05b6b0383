/*
 * Holds the six stage durations of a run and derives totals, percentage shares and the slowest
 * stage from them, with a JSON round trip. The private `stages()` table pairs each display name
 * with its field in a fixed order. Both `stagePercentages` and `bottleneckStage` walk that table,
 * so its order settles ties and its names become the map keys.
 */
#include "Vokaline/Diarizer/Core/PipelineTimings.h"

#include "Platform/JSON/JsonReader.h"

#include <array>
#include <utility>

namespace vokaline {

namespace {

// Returns name/value pairs copied at call time. Adding a stage means growing the array size,
// extending this list and adding the stage to both constructor sums.
std::array<std::pair<const char*, double>, 6> stages(const PipelineTimings& t) {
    return {{{"Model Compilation", t.modelCompilationSeconds},
             {"Audio Loading", t.audioLoadingSeconds},
             {"Segmentation", t.segmentationSeconds},
             {"Embedding Extraction", t.embeddingExtractionSeconds},
             {"Speaker Clustering", t.speakerClusteringSeconds},
             {"Post Processing", t.postProcessingSeconds}}};
}

}  // namespace

// Example: stages 1, 2, 3, 4, 5, 6 give totalInference (3+4)+5 = 12 and totalProcessing 21.
PipelineTimings::PipelineTimings(double modelCompilation, double audioLoading, double segmentation,
                                 double embeddingExtraction, double speakerClustering, double postProcessing)
    : modelCompilationSeconds(modelCompilation),
      audioLoadingSeconds(audioLoading),
      segmentationSeconds(segmentation),
      embeddingExtractionSeconds(embeddingExtraction),
      speakerClusteringSeconds(speakerClustering),
      postProcessingSeconds(postProcessing),
      totalInferenceSeconds((segmentation + embeddingExtraction) + speakerClustering),
      totalProcessingSeconds(modelCompilation + audioLoading + segmentation + embeddingExtraction + speakerClustering +
                             postProcessing) {}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> percentages;
    // Written as `!(x > 0)` so that a NaN total returns an empty map along with zero or negative
    // totals. Example: segmentation 5 of a 20-second total gives 25.
    if (!(totalProcessingSeconds > 0)) return percentages;
    for (const auto& [name, seconds] : stages(*this)) percentages[name] = seconds / totalProcessingSeconds * 100;
    return percentages;
}

// The strict `>` keeps the earliest of equal maxima. Example: times 0, 2, 5, 5, 1, 0 give
// "Segmentation", not "Embedding Extraction".
std::string PipelineTimings::bottleneckStage() const {
    const auto all = stages(*this);
    auto kept = all[0];
    for (const auto& stage : all)
        if (stage.second > kept.second) kept = stage;
    return kept.first;
}

// The keys mirror the field names, and both totals are written as stored rather than recomputed.
nlohmann::json PipelineTimings::toJSON() const {
    return nlohmann::json{{"modelCompilationSeconds", modelCompilationSeconds},
                          {"audioLoadingSeconds", audioLoadingSeconds},
                          {"segmentationSeconds", segmentationSeconds},
                          {"embeddingExtractionSeconds", embeddingExtractionSeconds},
                          {"speakerClusteringSeconds", speakerClusteringSeconds},
                          {"postProcessingSeconds", postProcessingSeconds},
                          {"totalInferenceSeconds", totalInferenceSeconds},
                          {"totalProcessingSeconds", totalProcessingSeconds}};
}

// Fills a default-constructed value field by field, bypassing the six-argument constructor that
// would recompute the totals.
PipelineTimings PipelineTimings::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    PipelineTimings timings;
    timings.modelCompilationSeconds = reader.number("modelCompilationSeconds");
    timings.audioLoadingSeconds = reader.number("audioLoadingSeconds");
    timings.segmentationSeconds = reader.number("segmentationSeconds");
    timings.embeddingExtractionSeconds = reader.number("embeddingExtractionSeconds");
    timings.speakerClusteringSeconds = reader.number("speakerClusteringSeconds");
    timings.postProcessingSeconds = reader.number("postProcessingSeconds");
    timings.totalInferenceSeconds = reader.number("totalInferenceSeconds");
    timings.totalProcessingSeconds = reader.number("totalProcessingSeconds");
    return timings;
}

}  // namespace vokaline
