#pragma once

#include "Platform/Date.h"

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <variant>
#include <vector>

namespace platform {

class DefaultsValue;
using DefaultsArray = std::vector<DefaultsValue>;
using DefaultsDictionary = std::map<std::string, DefaultsValue>;

// Raw bytes kept in the defaults (the platform's "data" kind).
struct DefaultsData {
    std::vector<uint8_t> bytes;
    friend bool operator==(const DefaultsData&, const DefaultsData&) = default;
};

// One value of the user defaults, keeping its kind: bool, integer, double,
// string, data, date, array or dictionary.
class DefaultsValue {
public:
    using Storage =
        std::variant<bool, int64_t, double, std::string, DefaultsData, Date, DefaultsArray, DefaultsDictionary>;

    DefaultsValue() : storage_(false) {}
    DefaultsValue(bool value) : storage_(value) {}
    DefaultsValue(int value) : storage_(int64_t{value}) {}
    DefaultsValue(int64_t value) : storage_(value) {}
    DefaultsValue(double value) : storage_(value) {}
    DefaultsValue(const char* value) : storage_(std::string(value)) {}
    DefaultsValue(std::string value) : storage_(std::move(value)) {}
    DefaultsValue(DefaultsData value) : storage_(std::move(value)) {}
    DefaultsValue(Date value) : storage_(value) {}
    DefaultsValue(DefaultsArray value) : storage_(std::move(value)) {}
    DefaultsValue(DefaultsDictionary value) : storage_(std::move(value)) {}

    const Storage& storage() const { return storage_; }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(storage_);
    }
    template <typename T>
    const T* get() const {
        return std::get_if<T>(&storage_);
    }

    friend bool operator==(const DefaultsValue&, const DefaultsValue&) = default;

    // The on-disk form: plain JSON for bool, numbers, strings, arrays and
    // dictionaries; {"$data": base64} and {"$date": ISO 8601} for the other two.
    // A non-finite double throws json::EncodingError.
    nlohmann::json toJSON() const;
    // Throws std::invalid_argument for JSON that holds a null or is nested
    // deeper than the stored files may be (platform::maximumJsonNesting). A
    // date beyond the clock's range reads as the nearest date inside it.
    static DefaultsValue fromJSON(const nlohmann::json& json);
    // A whole defaults file: always a dictionary, even when its only key looks
    // like a tag. Throws std::invalid_argument for anything else.
    static DefaultsDictionary dictionaryFromJSON(const nlohmann::json& json);

private:
    static DefaultsValue fromJSON(const nlohmann::json& json, int depth);
    static DefaultsDictionary plainDictionary(const nlohmann::json& json, int depth);

    Storage storage_;
};

}  // namespace platform
