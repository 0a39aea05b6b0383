/*
 * Converts a source-to-replacement pair to and from a two-key JSON object; reading goes through
 * JsonReader, given the caller's path alongside the JSON.
 */
#include "LorvaneCore/Shared/TranscriptCorrection.h"

#include "LorvaneCore/JSON/JsonReader.h"

namespace lorvane {

nlohmann::json TranscriptCorrection::toJSON() const {
    return nlohmann::json{{"source", source}, {"replacement", replacement}};
}

TranscriptCorrection TranscriptCorrection::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JsonReader reader(json, path);
    return {reader.string("source"), reader.string("replacement")};
}

}  // namespace lorvane
