#include "LorvaneCore/Transcript/TranscriptWord.h"

#include "LorvaneCore/JSON/JsonReader.h"
#include "Platform/JsonStyle.h"

namespace lorvane {

nlohmann::json TranscriptWord::toJSON() const {
    // Member by member: this runs once per word, and the initializer-list form
    // copies every value once more.
    nlohmann::json json(nlohmann::json::value_t::object);
    json["text"] = text;
    json["startSeconds"] = startSeconds;
    json["endSeconds"] = endSeconds;
    json["confidence"] = platform::json::shortestDouble(confidence);
    return json;
}

TranscriptWord TranscriptWord::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JsonReader reader(json, path);
    return {reader.string("text"), reader.number("startSeconds"), reader.number("endSeconds"),
            static_cast<float>(reader.number("confidence"))};
}

}  // namespace lorvane
