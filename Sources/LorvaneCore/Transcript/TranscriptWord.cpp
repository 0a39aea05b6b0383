#include "LorvaneCore/Transcript/TranscriptWord.h"

#include "LorvaneCore/JSON/JsonReader.h"
#include "Platform/JsonStyle.h"

namespace lorvane {

nlohmann::json TranscriptWord::toJSON() const {
    return nlohmann::json{{"text", text},
                          {"startSeconds", startSeconds},
                          {"endSeconds", endSeconds},
                          {"confidence", platform::json::shortestDouble(confidence)}};
}

TranscriptWord TranscriptWord::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JsonReader reader(json, path);
    return {reader.string("text"), reader.number("startSeconds"), reader.number("endSeconds"),
            static_cast<float>(reader.number("confidence"))};
}

}  // namespace lorvane
