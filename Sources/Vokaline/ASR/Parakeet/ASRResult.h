#pragma once

#include "Vokaline/ASR/Parakeet/ASRPerformanceMetrics.h"
#include "Vokaline/ASR/Parakeet/TokenTiming.h"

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
};

}  // namespace vokaline
