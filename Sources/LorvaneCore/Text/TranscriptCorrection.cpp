/*
 * Writes a correction rule as a JSON object with its two strings and reads one back through
 * JsonReader.
 */
#include "LorvaneCore/Text/TranscriptCorrection.h"

#include "Platform/JSON/JsonReader.h"

namespace lorvane {

nlohmann::json TranscriptCorrection::toJSON() const {
    return nlohmann::json{{"source", source}, {"replacement", replacement}};
}

TranscriptCorrection TranscriptCorrection::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    return {reader.string("source"), reader.string("replacement")};
}

}  // namespace lorvane
