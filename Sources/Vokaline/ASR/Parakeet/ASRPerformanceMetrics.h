#pragma once

#include <optional>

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
};

}  // namespace vokaline
