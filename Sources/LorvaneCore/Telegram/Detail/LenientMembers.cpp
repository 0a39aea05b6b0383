/*
 * Reads optional members of Bot API JSON without throwing: non-object input, or a member that is
 * missing or of the wrong type, gives null or nullopt.
 */
#include "LorvaneCore/Telegram/Detail/LenientMembers.h"

#include "Platform/JSON/JsonReader.h"

namespace lorvane::telegram {

const nlohmann::json* objectMember(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    // The returned pointer points into value and is valid only while value lives unchanged.
    return found != value.end() && found->is_object() ? &*found : nullptr;
}

std::optional<std::string> stringMember(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return std::nullopt;
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::int64_t> integerMember(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return std::nullopt;
    // The strict reader's DecodingError for a wrong type or an out-of-range number becomes
    // absence; no other exception is caught.
    try {
        return platform::JsonReader(value).optionalInteger(key);
    } catch (const platform::DecodingError&) {
        return std::nullopt;
    }
}

}  // namespace lorvane::telegram
