#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace vokaline {

// Stage timings of one transcription, when they were measured.
struct ASRPerformanceMetrics {
    double preprocessorTime = 0;     // seconds
    double encoderTime = 0;          // seconds
    double decoderTime = 0;          // seconds
    double totalProcessingTime = 0;  // seconds
    float rtfx = 0;                  // audio seconds per processing second
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization;  // percent

    friend bool operator==(const ASRPerformanceMetrics&, const ASRPerformanceMetrics&) = default;

    // Several lines, "Performance Metrics:" first and the GPU utilization (or
    // "N/A") last, without a final line break.
    std::string summary() const;

    // Keys named like the fields; `gpuUtilization` only when present.
    nlohmann::json toJSON() const;
    static ASRPerformanceMetrics fromJSON(const nlohmann::json& json, const std::string& path = {});
};

}  // namespace vokaline
