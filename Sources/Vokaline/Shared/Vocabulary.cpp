/*
 * Builds a vocabulary from parsed JSON in either of its two shapes, returning none when any entry
 * is not a string or the document is neither an array nor an object.
 */
#include "Vokaline/Shared/Vocabulary.h"

#include "Vokaline/Shared/DecimalInteger.h"

#include <nlohmann/json.hpp>

namespace vokaline {

std::optional<Vocabulary> vocabularyFromJSON(const nlohmann::json& json) {
    Vocabulary vocabulary;
    if (json.is_array()) {
        for (size_t id = 0; id < json.size(); ++id) {
            // A single non-string element rejects the whole array.
            if (!json[id].is_string()) return std::nullopt;
            vocabulary[static_cast<int64_t>(id)] = json[id].get<std::string>();
        }
        return vocabulary;
    }
    if (!json.is_object()) return std::nullopt;
    // Values are all checked in a first pass, so a bad value rejects the document before any entry
    // is stored.
    for (const auto& [key, value] : json.items())
        if (!value.is_string()) return std::nullopt;
    for (const auto& [key, value] : json.items())
        if (const auto id = parseDecimalInteger(key)) vocabulary[*id] = value.get<std::string>();
    return vocabulary;
}

}  // namespace vokaline
