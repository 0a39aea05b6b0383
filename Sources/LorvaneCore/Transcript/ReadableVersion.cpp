/*
 * Converts the readable rewrite to JSON and back, createdAt as platform::json::dateString text
 * read by reader.date and both counters read as integers.
 */
#include "LorvaneCore/Transcript/ReadableVersion.h"

#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"

namespace lorvane {

nlohmann::json ReadableVersion::toJSON() const {
    return nlohmann::json{{"text", text},
                          {"model", model},
                          {"promptVersion", promptVersion},
                          {"createdAt", platform::json::dateString(createdAt)},
                          {"chunksRejected", chunksRejected}};
}

ReadableVersion ReadableVersion::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    return {reader.string("text"), reader.string("model"), reader.integer("promptVersion"), reader.date("createdAt"),
            reader.integer("chunksRejected")};
}

}  // namespace lorvane
