#pragma once

#include "Platform/Date.h"
#include "Platform/JSON/DecodingError.h"
#include "Platform/UUID.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Reads a JSON object member by member, keeping the key path for errors.
// Required members fail on a missing key, a null or a wrong type; optional ones
// read a missing key or a null as none. Unknown keys are ignored.
class JsonReader {
public:
    explicit JsonReader(const nlohmann::json& json, std::string path = {});

    const nlohmann::json& json() const { return json_; }
    const std::string& path() const { return path_; }
    bool has(const char* key) const;  // present and not null

    std::string string(const char* key) const;
    std::optional<std::string> optionalString(const char* key) const;
    int64_t integer(const char* key) const;
    std::optional<int64_t> optionalInteger(const char* key) const;
    double number(const char* key) const;
    std::optional<double> optionalNumber(const char* key) const;
    // A number read as a 32-bit float; a finite value beyond the float range is refused.
    float floatNumber(const char* key) const;
    std::optional<float> optionalFloatNumber(const char* key) const;
    bool boolean(const char* key) const;
    std::optional<bool> optionalBoolean(const char* key) const;
    // A UUID in its 36-character text, in any letter case.
    platform::UUID uuid(const char* key) const;
    platform::Date date(const char* key) const;
    std::optional<platform::Date> optionalDate(const char* key) const;
    std::vector<std::string> strings(const char* key) const;
    // Arrays of numbers; a float member refuses a finite value beyond the float range.
    std::vector<double> doubles(const char* key) const;
    std::vector<float> floats(const char* key) const;
    std::optional<std::vector<std::string>> optionalStrings(const char* key) const;
    // Arrays of integers, each element under the integer rule below.
    std::vector<int64_t> integers(const char* key) const;
    std::optional<std::vector<int64_t>> optionalIntegers(const char* key) const;

    JsonReader object(const char* key) const;
    std::optional<JsonReader> optionalObject(const char* key) const;
    std::vector<JsonReader> objects(const char* key) const;  // array of objects
    std::optional<std::vector<JsonReader>> optionalObjects(const char* key) const;
    std::map<std::string, std::string> stringMap(const char* key) const;  // object of strings
    std::optional<std::map<std::string, std::string>> optionalStringMap(const char* key) const;

    // Members read by a type's own `static T fromJSON(const nlohmann::json&, const std::string& path)`.
    template <class T>
    T decoded(const char* key) const {
        const JsonReader nested = object(key);
        return T::fromJSON(nested.json(), nested.path());
    }
    template <class T>
    std::optional<T> optionalDecoded(const char* key) const {
        if (auto nested = optionalObject(key)) return T::fromJSON(nested->json(), nested->path());
        return std::nullopt;
    }
    template <class T>
    std::vector<T> decodedArray(const char* key) const {
        return decodeEach<T>(objects(key));
    }
    template <class T>
    std::optional<std::vector<T>> optionalDecodedArray(const char* key) const {
        if (auto elements = optionalObjects(key)) return decodeEach<T>(*elements);
        return std::nullopt;
    }

    std::string pathOf(const char* key) const;
    [[noreturn]] void fail(const char* key, const std::string& problem) const;

private:
    template <class T>
    static std::vector<T> decodeEach(const std::vector<JsonReader>& elements) {
        std::vector<T> result;
        result.reserve(elements.size());
        for (const auto& element : elements) result.push_back(T::fromJSON(element.json(), element.path()));
        return result;
    }

    const nlohmann::json& member(const char* key) const;  // required: present, not null
    const nlohmann::json* optionalMember(const char* key) const;

    const nlohmann::json& json_;
    std::string path_;
};

// The integer rule of every reader: an integral number (5, and 5.0 too) within
// the signed 64-bit range; none for a fraction, a value past 64 bits or
// anything that is not a number (strings, Booleans, null).
std::optional<int64_t> integralNumber(const nlohmann::json& value);

// The deepest nesting of arrays and objects a stored document may have. Deeper
// text is refused as unreadable instead of being walked: every reader of the
// program's files takes this one rule, so none can run out of stack.
inline constexpr int maximumJsonNesting = 1024;

// Parses text; a syntax error, or nesting deeper than maximumJsonNesting,
// becomes a DecodingError at the top level. Text of more than a few megabytes
// is parsed straight into the document, without the vectorised parser's
// buffers (several times the text), so that reading a large file holds little
// more than its text and its document.
nlohmann::json parseJson(const std::string& text);

// The deepest nesting of arrays and objects in JSON text (strings skipped);
// meaningful for well-formed text only.
int nestingDepth(std::string_view text);

}  // namespace platform
