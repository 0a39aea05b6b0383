#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace vokaline {

// How long each stage of a diarization run took, in seconds.
struct PipelineTimings {
    PipelineTimings() = default;
    // Stores the six stage times and computes both totals from them.
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

    double modelCompilationSeconds = 0;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double speakerClusteringSeconds = 0;
    double postProcessingSeconds = 0;
    double totalInferenceSeconds = 0;   // (segmentation + embedding) + clustering
    double totalProcessingSeconds = 0;  // the six stages added in order

    // Stage name → share of the total in percent; empty unless the total is above 0.
    std::map<std::string, double> stagePercentages() const;
    // The first stage with the largest time ("Model Compilation" when all are 0); NaN never wins.
    std::string bottleneckStage() const;

    // The eight keys above; reading needs all of them and keeps the stored totals.
    nlohmann::json toJSON() const;
    static PipelineTimings fromJSON(const nlohmann::json& json, const std::string& path = {});

    friend bool operator==(const PipelineTimings&, const PipelineTimings&) = default;
};

}  // namespace vokaline
