/*
 * Implements JsonReader and the parse in front of it. Each accessor finds its key through member
 * (required) or optionalMember (a null counts as absent). It then hands the value to a helper here
 * that checks the type, converts it and throws DecodingError at pathOf(key). Element errors extend
 * the path themselves, as "key[2]" or "key.name". Nested readers from object and objects carry the
 * longer path, so a fault deep in a document names its whole key path. parseJson tries the
 * vectorised parser first, then a depth scan and nlohmann's parser.
 */
#include "Platform/JSON/JsonReader.h"

#include "Platform/JSON/JsonElement.h"
#include "Platform/JSON/SimdJsonParse.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// fail is [[noreturn]], so get only runs on a string.
std::string stringValue(const nlohmann::json& value, const JsonReader& reader, const char* key) {
    if (!value.is_string()) reader.fail(key, "expected a string");
    return value.get<std::string>();
}

// An unsigned number above INT64_MAX, such as 18446744073709551615, gets the range message. A
// float such as 1e19 is not unsigned and gets "expected an integer".
int64_t integerAt(const nlohmann::json& value, const std::string& path) {
    if (const auto integer = integralNumber(value)) return *integer;
    if (value.is_number_unsigned()) throw DecodingError(path, "integer out of range");
    throw DecodingError(path, "expected an integer");
}

int64_t integerValue(const nlohmann::json& value, const JsonReader& reader, const char* key) {
    return integerAt(value, reader.pathOf(key));
}

// A number converted to Number (double or float); a finite value that the
// narrower type cannot hold is refused rather than read as infinity.
template <class Number>
Number numberAt(const nlohmann::json& value, const std::string& path) {
    // For Number = double the range check below never fires. For float, 1e39 is finite but
    // converts to infinity and is refused.
    if (!value.is_number()) throw DecodingError(path, "expected a number");
    const double number = value.get<double>();
    const auto converted = static_cast<Number>(number);
    if (std::isfinite(number) && !std::isfinite(converted)) throw DecodingError(path, "number out of range");
    return converted;
}

double numberValue(const nlohmann::json& value, const JsonReader& reader, const char* key) {
    return numberAt<double>(value, reader.pathOf(key));
}

bool booleanValue(const nlohmann::json& value, const JsonReader& reader, const char* key) {
    if (!value.is_boolean()) reader.fail(key, "expected a Boolean");
    return value.get<bool>();
}

// Two failure messages: a date that parses only when clamped is out of range; any other text is
// malformed.
platform::Date dateValue(const nlohmann::json& value, const JsonReader& reader, const char* key) {
    if (!value.is_string()) reader.fail(key, "expected a date");
    const std::string& text = value.get_ref<const std::string&>();
    if (const auto date = platform::parseISO8601(text)) return *date;
    // This parse runs only to choose the message; its result is dropped.
    if (platform::parseISO8601(text, platform::DateBeyondRange::clamped))
        reader.fail(key, "date out of the supported range");
    reader.fail(key, "expected an ISO 8601 date");
}

// A bad element names its index, for example "tags[3]: expected a string".
std::vector<std::string> stringsValue(const nlohmann::json& value, const JsonReader& reader, const char* key) {
    if (!value.is_array()) reader.fail(key, "expected an array of strings");
    std::vector<std::string> result;
    result.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string())
            throw DecodingError(reader.pathOf(key) + "[" + std::to_string(i) + "]", "expected a string");
        result.push_back(value[i].get<std::string>());
    }
    return result;
}

// Each element goes through numberAt, so a float array refuses, for example, 1e39 at "key[i]".
template <class Number>
std::vector<Number> numbersValue(const nlohmann::json& value, const JsonReader& reader, const char* key) {
    if (!value.is_array()) reader.fail(key, "expected an array of numbers");
    std::vector<Number> result;
    result.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i)
        result.push_back(numberAt<Number>(value[i], reader.pathOf(key) + "[" + std::to_string(i) + "]"));
    return result;
}

// The path is built for every element, even the ones that succeed.
std::vector<int64_t> integersValue(const nlohmann::json& value, const JsonReader& reader, const char* key) {
    if (!value.is_array()) reader.fail(key, "expected an array of integers");
    std::vector<int64_t> result;
    result.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i)
        result.push_back(integerAt(value[i], reader.pathOf(key) + "[" + std::to_string(i) + "]"));
    return result;
}

// Each element becomes a reader at "key[i]" that refers to that element inside `value`. The
// readers are valid only while the parsed document lives.
std::vector<JsonReader> objectsValue(const nlohmann::json& value, const JsonReader& reader, const char* key) {
    if (!value.is_array()) reader.fail(key, "expected an array");
    std::vector<JsonReader> result;
    result.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const std::string path = reader.pathOf(key) + "[" + std::to_string(i) + "]";
        if (!value[i].is_object()) throw DecodingError(path, "expected an object");
        result.emplace_back(value[i], path);
    }
    return result;
}

// A non-string member fails at "key.name". The result is keyed by name, so it comes out sorted.
std::map<std::string, std::string> stringMapValue(const nlohmann::json& value, const JsonReader& reader,
                                                  const char* key) {
    if (!value.is_object()) reader.fail(key, "expected an object of strings");
    std::map<std::string, std::string> result;
    for (const auto& [name, member] : value.items()) {
        if (!member.is_string()) throw DecodingError(reader.pathOf(key) + "." + name, "expected a string");
        result.emplace(name, member.get<std::string>());
    }
    return result;
}

}  // namespace

// 5 and 5.0 both give 5. 5.5, 9223372036854775808 (one past INT64_MAX) and any non-number give
// none.
std::optional<int64_t> integralNumber(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // An unsigned value within range still converts to int64_t exactly.
        if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound 9.2e18 sits just below 2^63 (about 9.22e18), which keeps the cast in range. A
        // float such as 9.21e18 is refused even though an integer of that size would fit.
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.2e18)
            return static_cast<int64_t>(number);
    }
    return std::nullopt;
}

float floatElement(const nlohmann::json& value, const std::string& path) { return numberAt<float>(value, path); }

// Every reader therefore wraps an object, and it keeps only a reference, so `json` must outlive
// it.
JsonReader::JsonReader(const nlohmann::json& json, std::string path) : json_(json), path_(std::move(path)) {
    if (!json_.is_object()) throw DecodingError(path_, "expected an object");
}

// At the top level (empty path) the key stands alone. Otherwise "structuredSummary" with
// "sections" becomes "structuredSummary.sections".
std::string JsonReader::pathOf(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

void JsonReader::fail(const char* key, const std::string& problem) const { throw DecodingError(pathOf(key), problem); }

bool JsonReader::has(const char* key) const { return optionalMember(key) != nullptr; }

// A missing key and a null get different messages, though both fail.
const nlohmann::json& JsonReader::member(const char* key) const {
    const auto found = json_.find(key);
    if (found == json_.end()) fail(key, "missing required key");
    if (found->is_null()) fail(key, "null for a required key");
    return *found;
}

const nlohmann::json* JsonReader::optionalMember(const char* key) const {
    const auto found = json_.find(key);
    if (found == json_.end() || found->is_null()) return nullptr;
    return &*found;
}

std::string JsonReader::string(const char* key) const { return stringValue(member(key), *this, key); }
std::optional<std::string> JsonReader::optionalString(const char* key) const {
    if (auto value = optionalMember(key)) return stringValue(*value, *this, key);
    return std::nullopt;
}
int64_t JsonReader::integer(const char* key) const { return integerValue(member(key), *this, key); }
std::optional<int64_t> JsonReader::optionalInteger(const char* key) const {
    if (auto value = optionalMember(key)) return integerValue(*value, *this, key);
    return std::nullopt;
}
double JsonReader::number(const char* key) const { return numberValue(member(key), *this, key); }
std::optional<double> JsonReader::optionalNumber(const char* key) const {
    if (auto value = optionalMember(key)) return numberValue(*value, *this, key);
    return std::nullopt;
}
// Floats have no helper taking a reader, so numberAt is called with the path directly.
float JsonReader::floatNumber(const char* key) const { return numberAt<float>(member(key), pathOf(key)); }
std::optional<float> JsonReader::optionalFloatNumber(const char* key) const {
    if (auto value = optionalMember(key)) return numberAt<float>(*value, pathOf(key));
    return std::nullopt;
}
bool JsonReader::boolean(const char* key) const { return booleanValue(member(key), *this, key); }
std::optional<bool> JsonReader::optionalBoolean(const char* key) const {
    if (auto value = optionalMember(key)) return booleanValue(*value, *this, key);
    return std::nullopt;
}
// string(key) runs first, so a non-string value fails with "expected a string" before the UUID
// check.
platform::UUID JsonReader::uuid(const char* key) const {
    const auto id = platform::UUID::parse(string(key));
    if (!id) fail(key, "expected a UUID");
    return *id;
}

platform::Date JsonReader::date(const char* key) const { return dateValue(member(key), *this, key); }
std::optional<platform::Date> JsonReader::optionalDate(const char* key) const {
    if (auto value = optionalMember(key)) return dateValue(*value, *this, key);
    return std::nullopt;
}
std::vector<std::string> JsonReader::strings(const char* key) const { return stringsValue(member(key), *this, key); }
std::optional<std::vector<std::string>> JsonReader::optionalStrings(const char* key) const {
    if (auto value = optionalMember(key)) return stringsValue(*value, *this, key);
    return std::nullopt;
}
std::vector<double> JsonReader::doubles(const char* key) const { return numbersValue<double>(member(key), *this, key); }
std::vector<float> JsonReader::floats(const char* key) const { return numbersValue<float>(member(key), *this, key); }
std::vector<int64_t> JsonReader::integers(const char* key) const { return integersValue(member(key), *this, key); }
std::optional<std::vector<int64_t>> JsonReader::optionalIntegers(const char* key) const {
    if (auto value = optionalMember(key)) return integersValue(*value, *this, key);
    return std::nullopt;
}
// A present member of another type is an error even for optionalObject below; only a missing key
// or a null counts as none.
JsonReader JsonReader::object(const char* key) const {
    const auto& value = member(key);
    if (!value.is_object()) fail(key, "expected an object");
    return JsonReader(value, pathOf(key));
}
std::optional<JsonReader> JsonReader::optionalObject(const char* key) const {
    const auto* value = optionalMember(key);
    if (!value) return std::nullopt;
    if (!value->is_object()) fail(key, "expected an object");
    return JsonReader(*value, pathOf(key));
}
std::vector<JsonReader> JsonReader::objects(const char* key) const { return objectsValue(member(key), *this, key); }
std::optional<std::vector<JsonReader>> JsonReader::optionalObjects(const char* key) const {
    if (auto value = optionalMember(key)) return objectsValue(*value, *this, key);
    return std::nullopt;
}

std::map<std::string, std::string> JsonReader::stringMap(const char* key) const {
    return stringMapValue(member(key), *this, key);
}
std::optional<std::map<std::string, std::string>> JsonReader::optionalStringMap(const char* key) const {
    if (auto value = optionalMember(key)) return stringMapValue(*value, *this, key);
    return std::nullopt;
}

// The count scans the text only and builds nothing. For `{"a":[1,"]"]}` the depth goes to 1, then
// 2; the "]" inside the string is skipped, and the result is 2.
int nestingDepth(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            // Unbalanced closers can drive depth below zero; only the deepest value reached is
            // returned.
            --depth;
        }
    }
    return deepest;
}

nlohmann::json parseJson(const std::string& text) {
    // Library listings read hundreds of megabytes: the vectorised parser does
    // the common case; the ordinary one reports errors and takes what it refuses.
    if (auto document = parseJsonVectorised(text)) return std::move(*document);
    // The vectorised parser refuses deeper nesting itself; for the text it
    // leaves to the ordinary parser, a scan finds the depth before anything is built.
    if (nestingDepth(text) > maximumJsonNesting)
        throw DecodingError("", "nested deeper than " + std::to_string(maximumJsonNesting) + " levels");
    // Only text that the vectorised parser refused or left for its size reaches here, and the scan
    // above has already bounded its depth.
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        // A syntax error, or a number beyond the double range (out_of_range).
        throw DecodingError("", std::string("not valid JSON: ") + error.what());
    }
}

}  // namespace platform
