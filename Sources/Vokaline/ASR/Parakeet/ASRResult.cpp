/*
 * Copies a result with rescored text and term lists, and maps a result to and from JSON. toJSON
 * always writes the four scalar fields and writes each optional field only when it holds a value.
 * fromJSON reads the same keys back through a JsonReader that carries the caller's path.
 */
#include "Vokaline/ASR/Parakeet/ASRResult.h"

#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "Platform/JSON/JsonWriting.h"

namespace vokaline {

// Every other field, including token timings and performance metrics, is carried over from *this
// unchanged. Passing nullopt clears a term list instead of keeping the old one.
ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

nlohmann::json ASRResult::toJSON() const {
    // confidence is a float, so it goes through shortestDouble before being written; the double
    // fields are written as they are.
    nlohmann::json json{{"text", text},
                        {"confidence", platform::json::shortestDouble(confidence)},
                        {"duration", duration},
                        {"processingTime", processingTime}};
    if (tokenTimings) json["tokenTimings"] = platform::encodeEach(*tokenTimings);
    if (performanceMetrics) json["performanceMetrics"] = performanceMetrics->toJSON();
    platform::putIfPresent(json, "ctcDetectedTerms", ctcDetectedTerms);
    platform::putIfPresent(json, "ctcAppliedTerms", ctcAppliedTerms);
    return json;
}

ASRResult ASRResult::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    ASRResult result;
    result.text = reader.string("text");
    // The number is read as a double and narrowed back to float to match the field.
    result.confidence = static_cast<float>(reader.number("confidence"));
    result.duration = reader.number("duration");
    result.processingTime = reader.number("processingTime");
    result.tokenTimings = reader.optionalDecodedArray<TokenTiming>("tokenTimings");
    result.performanceMetrics = reader.optionalDecoded<ASRPerformanceMetrics>("performanceMetrics");
    result.ctcDetectedTerms = reader.optionalStrings("ctcDetectedTerms");
    result.ctcAppliedTerms = reader.optionalStrings("ctcAppliedTerms");
    return result;
}

}  // namespace vokaline
