/*
 * Writes a paragraph span as a JSON object holding only its nested word range, and reads it back.
 */
#include "LorvaneCore/Transcript/ParagraphSpan.h"

#include "Platform/JSON/JsonReader.h"

namespace lorvane {

nlohmann::json ParagraphSpan::toJSON() const { return nlohmann::json{{"wordRange", wordRange.toJSON()}}; }

ParagraphSpan ParagraphSpan::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    return {reader.decoded<WordRange>("wordRange")};
}

}  // namespace lorvane
