/*
 * Keeps settings as compact JSON text inside a defaults data value and reads them back, so a
 * missing key and unparsable data both read as none. Every skipped list element is logged in one
 * shared line form.
 */
#include "LorvaneCore/Settings/StoredJSON.h"

#include "LorvaneCore/Log/Logger.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/JSON/JsonStyle.h"

namespace lorvane::storedjson {

std::optional<nlohmann::json> read(const platform::UserDefaults& defaults, const std::string& key) {
    const auto data = defaults.data(key);
    if (!data) return std::nullopt;
    // With exceptions off, bad JSON comes back as a discarded value instead of throwing, so
    // malformed stored data reads as none.
    nlohmann::json json = nlohmann::json::parse(data->bytes.begin(), data->bytes.end(), nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

void write(platform::UserDefaults& defaults, const std::string& key, const nlohmann::json& value) {
    std::string text;
    try {
        text = platform::json::encodeCompact(value);
    } catch (const std::exception&) {
        // Removing the key means a later read gives none rather than the value stored before.
        defaults.remove(key);
        return;
    }
    defaults.set(key, platform::DefaultsData{{text.begin(), text.end()}});
}

void logSkippedElement(const std::string& key, const std::string& position, const std::string& reason,
                       const std::string& component) {
    log(component + ": пропускаю элемент " + key + "[" + position + "] — " + reason);
}

}  // namespace lorvane::storedjson
