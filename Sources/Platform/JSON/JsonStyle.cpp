/*
 * Implements the writing side of the JSON style. Each encode first runs requireFiniteNumbers,
 * which walks the document once with allFinite, a cheap walk that builds no paths. Only on a
 * failure does checkFinite walk again to name the path. dump then writes with nlohmann's strict
 * UTF-8 handler and turns its exceptions into EncodingError. shortestDouble rounds a float through
 * its shortest decimal text.
 */
#include "Platform/JSON/JsonStyle.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace platform::json {

namespace {

bool allFinite(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_float: return std::isfinite(value.get<double>());
        case nlohmann::json::value_t::object:
        case nlohmann::json::value_t::array:
            for (const auto& member : value)
                if (!allFinite(member)) return false;
            return true;
        default: return true;
    }
}

// Walks again, building key paths, only once a non-finite number is known to be there.
void checkFinite(const nlohmann::json& value, const std::string& path) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_float:
            if (!std::isfinite(value.get<double>()))
                throw EncodingError("Non-finite number at " + (path.empty() ? std::string("the top level") : path));
            break;
        case nlohmann::json::value_t::object:
            // Paths join keys with "." and indices with "[i]", as in "a.b[0]".
            for (const auto& [key, member] : value.items()) checkFinite(member, path.empty() ? key : path + "." + key);
            break;
        case nlohmann::json::value_t::array: {
            size_t index = 0;
            for (const auto& element : value) {
                checkFinite(element, path + "[" + std::to_string(index) + "]");
                ++index;
            }
            break;
        }
        default: break;
    }
}

std::string dump(const nlohmann::json& value, int indent) {
    requireFiniteNumbers(value);
    try {
        // An indent of -1 gives compact text. The strict handler throws on a string that is not
        // valid UTF-8, and that exception becomes EncodingError.
        return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        throw EncodingError(error.what());
    }
}

}  // namespace

void requireFiniteNumbers(const nlohmann::json& value) {
    if (!allFinite(value)) checkFinite(value, "");
}

std::string encodePretty(const nlohmann::json& value) { return dump(value, 2); }

std::string encodeCompact(const nlohmann::json& value) { return dump(value, -1); }

double shortestDouble(float value) {
    // A NaN or infinity passes through unchanged, so the later encode still refuses it.
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buffer[64];
    // to_chars with no precision gives the shortest text that reads back to the same float: 0.8f
    // gives "0.8", which strtod reads as the double 0.8. One byte of the buffer is kept for the
    // terminator.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
    *result.ptr = '\0';
    return std::strtod(buffer, nullptr);
}

std::optional<double> shortestDouble(const std::optional<float>& value) {
    if (value) return shortestDouble(*value);
    return std::nullopt;
}

nlohmann::json shortestDoubles(const std::vector<float>& values) {
    nlohmann::json array = nlohmann::json::array();
    for (float value : values) array.push_back(shortestDouble(value));
    return array;
}

std::string dateString(Date date) { return formatISO8601(date); }

}  // namespace platform::json
