#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace platform {

// An array of the values' own toJSON() forms.
template <class T>
nlohmann::json encodeEach(const std::vector<T>& values) {
    nlohmann::json array = nlohmann::json::array();
    array.get_ref<nlohmann::json::array_t&>().reserve(values.size());
    for (const auto& value : values) array.push_back(value.toJSON());
    return array;
}

// Writes an optional member only when it holds a value (never as null).
template <class T>
void putIfPresent(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

}  // namespace platform
