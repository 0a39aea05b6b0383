/*
 * Converts DefaultsValue to and from its JSON form on disk. JSON has no data or date kind, so each
 * is written as a one-member object tagged "$data" or "$date". A dictionary that would itself look
 * like such an object is wrapped under "$dict", so reading it back cannot mistake it for a tagged
 * value. Reading counts nesting depth as it recurses through arrays and dictionaries, and it
 * refuses nulls.
 */
#include "Platform/Defaults/DefaultsValue.h"

#include "Platform/Base64.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace platform {

namespace {

constexpr const char* dataTag = "$data";
constexpr const char* dateTag = "$date";
constexpr const char* dictionaryTag = "$dict";

// Only the key is checked here. The member's value is checked when it is decoded.
bool looksTagged(const nlohmann::json& json) {
    return json.is_object() && json.size() == 1 &&
           (json.contains(dataTag) || json.contains(dateTag) || json.contains(dictionaryTag));
}

// Writes 12:00:00.25 as "…T12:00:00.250000Z". Any precision below a microsecond is lost.
std::string dateText(Date date) {
    // Whole seconds in the usual form, plus the microseconds when there are any,
    // so that a stored date reads back exactly.
    const auto whole = std::chrono::floor<std::chrono::seconds>(date);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(date - whole).count();
    std::string text = formatISO8601(date);
    if (micros != 0) {
        char fraction[24];
        std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
        // text.size() - 1 is the position of the final "Z", so the fraction goes just before it.
        text.insert(text.size() - 1, fraction);
    }
    return text;
}

}  // namespace

DefaultsValue DefaultsValue::fromJSON(const nlohmann::json& json) { return fromJSON(json, 0); }

DefaultsDictionary DefaultsValue::dictionaryFromJSON(const nlohmann::json& json) {
    if (!json.is_object()) throw std::invalid_argument("the user defaults are not a dictionary");
    // The writer wraps a dictionary whose only key looks like a tag; any other
    // object, a lone "$date" or "$data" included, is a dictionary of its members.
    if (json.size() == 1 && json.contains(dictionaryTag) && json.at(dictionaryTag).is_object())
        return plainDictionary(json.at(dictionaryTag), 1);
    return plainDictionary(json, 0);
}

DefaultsDictionary DefaultsValue::plainDictionary(const nlohmann::json& json, int depth) {
    DefaultsDictionary dictionary;
    // Each element sits one level deeper than the dictionary holding it.
    for (const auto& [key, element] : json.items()) dictionary.emplace(key, fromJSON(element, depth + 1));
    return dictionary;
}

nlohmann::json DefaultsValue::toJSON() const {
    return std::visit(
        [](const auto& value) -> nlohmann::json {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, double>) {
                // JSON has no form for NaN or infinity.
                if (!std::isfinite(value)) throw json::EncodingError("Non-finite number in the user defaults");
                return value;
            } else if constexpr (std::is_same_v<T, DefaultsData>) {
                return nlohmann::json{{dataTag, base64::encode(value.bytes)}};
            } else if constexpr (std::is_same_v<T, Date>) {
                return nlohmann::json{{dateTag, dateText(value)}};
            } else if constexpr (std::is_same_v<T, DefaultsArray>) {
                nlohmann::json array = nlohmann::json::array();
                for (const auto& element : value) array.push_back(element.toJSON());
                return array;
            } else if constexpr (std::is_same_v<T, DefaultsDictionary>) {
                nlohmann::json object = nlohmann::json::object();
                for (const auto& [key, element] : value) object[key] = element.toJSON();
                // The dictionary {"$date": "x"} is written as {"$dict": {"$date": "x"}}.
                if (looksTagged(object)) return nlohmann::json{{dictionaryTag, object}};
                return object;
            } else {
                // The kinds left here are bool, int64_t and string, which JSON stores as they are.
                return value;
            }
        },
        storage_);
}

DefaultsValue DefaultsValue::fromJSON(const nlohmann::json& json, int depth) {
    // Only arrays and objects are limited, so a scalar at the maximum depth is still accepted.
    if (depth >= maximumJsonNesting && (json.is_array() || json.is_object()))
        throw std::invalid_argument("the user defaults are nested too deeply");
    switch (json.type()) {
        case nlohmann::json::value_t::boolean: return DefaultsValue(json.get<bool>());
        case nlohmann::json::value_t::number_integer: return DefaultsValue(json.get<int64_t>());
        case nlohmann::json::value_t::number_unsigned: {
            const auto value = json.get<uint64_t>();
            // Above INT64_MAX the number becomes a double and loses its low digits: 2^64-1 reads
            // as about 1.8446744073709552e19.
            if (value > static_cast<uint64_t>(INT64_MAX)) return DefaultsValue(static_cast<double>(value));
            return DefaultsValue(static_cast<int64_t>(value));
        }
        case nlohmann::json::value_t::number_float: return DefaultsValue(json.get<double>());
        case nlohmann::json::value_t::string: return DefaultsValue(json.get<std::string>());
        case nlohmann::json::value_t::array: {
            DefaultsArray array;
            array.reserve(json.size());
            for (const auto& element : json) array.push_back(fromJSON(element, depth + 1));
            return DefaultsValue(std::move(array));
        }
        case nlohmann::json::value_t::object: {
            if (looksTagged(json)) {
                if (json.contains(dataTag)) {
                    const auto& text = json.at(dataTag);
                    if (!text.is_string()) throw std::invalid_argument("malformed data value");
                    auto bytes = base64::decode(text.get<std::string>());
                    if (!bytes) throw std::invalid_argument("malformed data value");
                    return DefaultsValue(DefaultsData{std::move(*bytes)});
                }
                if (json.contains(dateTag)) {
                    const auto& text = json.at(dateTag);
                    if (!text.is_string()) throw std::invalid_argument("malformed date value");
                    // The date is clamped so that one out-of-range date does not make the whole
                    // file unreadable.
                    auto date = parseISO8601(text.get<std::string>(), DateBeyondRange::clamped);
                    if (!date) throw std::invalid_argument("malformed date value");
                    return DefaultsValue(*date);
                }
                // Looking up the tag is safe here, since looksTagged left "$dict" as the only
                // other possibility.
                const auto& inner = json.at(dictionaryTag);
                if (!inner.is_object()) throw std::invalid_argument("malformed dictionary value");
                return DefaultsValue(plainDictionary(inner, depth + 1));
            }
            // The depth stays the same here because plainDictionary adds one for each member.
            return DefaultsValue(plainDictionary(json, depth));
        }
        // Null, and any other JSON type not handled above, is refused.
        default: throw std::invalid_argument("the user defaults hold no null values");
    }
}

}  // namespace platform
