/*
 * Builds ranges with their ends put in order and reads them from JSON through that constructor. No
 * word count is checked here; negative or oversized indices are kept and left to isValid.
 */
#include "LorvaneCore/Transcript/WordRange.h"

#include "Platform/JSON/JsonReader.h"

#include <algorithm>

namespace lorvane {

WordRange::WordRange(int64_t first, int64_t last) : first_(std::min(first, last)), last_(std::max(first, last)) {}

nlohmann::json WordRange::toJSON() const { return nlohmann::json{{"first", first_}, {"last", last_}}; }

WordRange WordRange::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    return WordRange(reader.integer("first"), reader.integer("last"));
}

}  // namespace lorvane
