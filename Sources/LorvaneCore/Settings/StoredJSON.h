#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}

// Settings kept as JSON text in a defaults data value, and the lenient reading
// of stored lists: a bad element is skipped with one log line, the rest kept.
namespace lorvane::storedjson {

// The parsed JSON of a data value; none when the key is missing, holds no data
// or the data is not JSON.
std::optional<nlohmann::json> read(const platform::UserDefaults& defaults, const std::string& key);

// Stores the value's compact JSON text as data; removes the key when the value
// cannot be encoded (a non-finite number, text that is not UTF-8).
void write(platform::UserDefaults& defaults, const std::string& key, const nlohmann::json& value);

// The settings' component word, which begins their log lines.
inline constexpr const char* SETTINGS_COMPONENT = "Настройки";

// component + ": пропускаю элемент " + key + "[" + position + "] — " + reason.
void logSkippedElement(const std::string& key, const std::string& position, const std::string& reason,
                       const std::string& component = SETTINGS_COMPONENT);

// Decodes each element of a JSON array; an element whose decoding throws is
// skipped and logged under `component`. A value that is not an array gives an
// empty list.
template <typename T>
std::vector<T> decodeEach(const nlohmann::json& array, const std::string& key,
                          const std::function<T(const nlohmann::json&)>& decode,
                          const std::string& component = SETTINGS_COMPONENT) {
    std::vector<T> result;
    if (!array.is_array()) return result;
    for (size_t index = 0; index < array.size(); ++index) {
        try {
            result.push_back(decode(array[index]));
        } catch (const std::exception& error) {
            logSkippedElement(key, std::to_string(index), error.what(), component);
        }
    }
    return result;
}

}  // namespace lorvane::storedjson
