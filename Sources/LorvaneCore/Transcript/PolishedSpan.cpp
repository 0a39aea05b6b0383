/*
 * Converts a polished span to JSON and back: the word range nests through WordRange, and createdAt
 * travels as platform::json::dateString text that reader.date reads back.
 */
#include "LorvaneCore/Transcript/PolishedSpan.h"

#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"

namespace lorvane {

nlohmann::json PolishedSpan::toJSON() const {
    return nlohmann::json{{"wordRange", wordRange.toJSON()},
                          {"text", text},
                          {"model", model},
                          {"promptVersion", promptVersion},
                          {"createdAt", platform::json::dateString(createdAt)}};
}

PolishedSpan PolishedSpan::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    return {reader.decoded<WordRange>("wordRange"), reader.string("text"), reader.string("model"),
            reader.integer("promptVersion"), reader.date("createdAt")};
}

}  // namespace lorvane
