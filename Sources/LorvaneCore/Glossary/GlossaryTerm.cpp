/*
 * Converts a glossary entry to and from a JSON object with four fields, writing the id as text and
 * reading each field by name through a JsonReader built on the given path.
 */
#include "LorvaneCore/Glossary/GlossaryTerm.h"

#include "Platform/JSON/JsonReader.h"

namespace lorvane {

nlohmann::json GlossaryTerm::toJSON() const {
    return {{"id", id.string()}, {"text", text}, {"aliases", aliases}, {"enabled", enabled}};
}

GlossaryTerm GlossaryTerm::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    return GlossaryTerm{reader.uuid("id"), reader.string("text"), reader.strings("aliases"), reader.boolean("enabled")};
}

}  // namespace lorvane
