#include "LorvaneCore/Transcript/TranscriptWord.h"

#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"

#include <cmath>
#include <limits>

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
    const platform::JsonReader reader(json, path);
    auto text = reader.string("text");
    const double startSeconds = reader.number("startSeconds");
    const double endSeconds = reader.number("endSeconds");
    // A double beyond the float's range has no float value: converting it would
    // be undefined, and an infinity read here could never be written back.
    const double confidence = reader.number("confidence");
    if (std::fabs(confidence) > static_cast<double>(std::numeric_limits<float>::max()))
        reader.fail("confidence", "number does not fit a 32-bit float");
    return {std::move(text), startSeconds, endSeconds, static_cast<float>(confidence)};
}

}  // namespace lorvane
