/*
 * Converts a speaker span to a JSON object and back, its word range nested through WordRange.
 */
#include "LorvaneCore/Transcript/SpeakerSpan.h"

#include "Platform/JSON/JsonReader.h"

namespace lorvane {

nlohmann::json SpeakerSpan::toJSON() const {
    return nlohmann::json{{"wordRange", wordRange.toJSON()}, {"speakerId", speakerId}};
}

SpeakerSpan SpeakerSpan::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    return {reader.decoded<WordRange>("wordRange"), reader.string("speakerId")};
}

}  // namespace lorvane
