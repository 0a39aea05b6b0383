#pragma once

#include "Vokaline/ASR/Parakeet/ASRPerformanceMetrics.h"
#include "Vokaline/ASR/Parakeet/TokenTiming.h"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vokaline {

// The recognizer's result for one transcription.
struct ASRResult {
    std::string text;
    float confidence = 0;                                  // overall confidence
    double duration = 0;                                   // seconds of audio transcribed
    double processingTime = 0;                             // wall-clock seconds
    std::optional<std::vector<TokenTiming>> tokenTimings;  // one per emitted token, in time order
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    friend bool operator==(const ASRResult&, const ASRResult&) = default;

    // Audio seconds per second of processing, computed in float.
    float rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

    // A copy with new text and both term lists replaced by the given ones.
    ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied) const;

    // Keys named like the fields; absent optionals are not written.
    nlohmann::json toJSON() const;
    static ASRResult fromJSON(const nlohmann::json& json, const std::string& path = {});
};

}  // namespace vokaline
