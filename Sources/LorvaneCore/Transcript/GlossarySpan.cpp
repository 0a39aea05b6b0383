/*
 * Converts a glossary span to a JSON object and back, nesting the word range through WordRange's
 * own toJSON and decoded<WordRange>, and reading similarity with reader.number.
 */
#include "LorvaneCore/Transcript/GlossarySpan.h"

#include "Platform/JSON/JsonReader.h"

namespace lorvane {

nlohmann::json GlossarySpan::toJSON() const {
    return nlohmann::json{
        {"wordRange", wordRange.toJSON()}, {"text", text}, {"ruleId", ruleId}, {"similarity", similarity}};
}

GlossarySpan GlossarySpan::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    return {reader.decoded<WordRange>("wordRange"), reader.string("text"), reader.string("ruleId"),
            reader.number("similarity")};
}

}  // namespace lorvane
