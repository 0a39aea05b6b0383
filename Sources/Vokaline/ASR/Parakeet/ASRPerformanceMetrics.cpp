/*
 * Formats timing and resource measurements as a readable summary and converts them to and from
 * JSON. Times are written as stored, while rtfx, peak memory and GPU use go through
 * shortestDouble. The optional GPU figure is written only when present and read back only when its
 * key exists.
 */
#include "Vokaline/ASR/Parakeet/ASRPerformanceMetrics.h"

#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "Vokaline/Shared/StringUtils.h"

namespace vokaline {

// Times print with three decimals and the other figures with one; for example, an encoderTime of
// 0.12345 shows as "0.123s". A missing GPU figure prints "N/A".
std::string ASRPerformanceMetrics::summary() const {
    return "Performance Metrics:\n- Preprocessor: " + StringUtils::formatted("%.3f", preprocessorTime) +
           "s\n- Encoder: " + StringUtils::formatted("%.3f", encoderTime) +
           "s\n- Decoder: " + StringUtils::formatted("%.3f", decoderTime) +
           "s\n- Total: " + StringUtils::formatted("%.3f", totalProcessingTime) +
           "s\n- RTFx: " + StringUtils::formatted("%.1f", rtfx) +
           "x real-time\n- Peak Memory: " + StringUtils::formatted("%.1f", peakMemoryMB) + " MB\n- GPU Utilization: " +
           (gpuUtilization ? StringUtils::formatted("%.1f%%", *gpuUtilization) : std::string("N/A"));
}

nlohmann::json ASRPerformanceMetrics::toJSON() const {
    nlohmann::json json{{"preprocessorTime", preprocessorTime},
                        {"encoderTime", encoderTime},
                        {"decoderTime", decoderTime},
                        {"totalProcessingTime", totalProcessingTime},
                        {"rtfx", platform::json::shortestDouble(rtfx)},
                        {"peakMemoryMB", platform::json::shortestDouble(peakMemoryMB)}};
    // When there is no GPU figure, its key is left out of the object entirely instead of being
    // written as null.
    if (gpuUtilization) json["gpuUtilization"] = platform::json::shortestDouble(*gpuUtilization);
    return json;
}

// The reader gets both the JSON and the path; the float fields are narrowed from its numbers with
// static_cast.
ASRPerformanceMetrics ASRPerformanceMetrics::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    ASRPerformanceMetrics metrics;
    metrics.preprocessorTime = reader.number("preprocessorTime");
    metrics.encoderTime = reader.number("encoderTime");
    metrics.decoderTime = reader.number("decoderTime");
    metrics.totalProcessingTime = reader.number("totalProcessingTime");
    metrics.rtfx = static_cast<float>(reader.number("rtfx"));
    metrics.peakMemoryMB = static_cast<float>(reader.number("peakMemoryMB"));
    // An absent key leaves gpuUtilization empty, so its absence survives a toJSON and fromJSON
    // round trip.
    if (auto gpu = reader.optionalNumber("gpuUtilization")) metrics.gpuUtilization = static_cast<float>(*gpu);
    return metrics;
}

}  // namespace vokaline
