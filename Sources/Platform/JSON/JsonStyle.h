#pragma once

#include "Platform/Date.h"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The one JSON style of the files the program writes for itself: pretty-printed,
// keys sorted, "/" not escaped, dates as ISO 8601 UTC with whole seconds, floats
// in their shortest form. A non-finite number makes the write fail instead of
// becoming null.
namespace platform::json {

class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Pretty text (two-space indent, sorted keys, trailing line feed omitted).
// Throws EncodingError for a NaN or an infinity (naming the key path) and for
// text that is not UTF-8.
std::string encodePretty(const nlohmann::json& value);

// Compact text with the same checks.
std::string encodeCompact(const nlohmann::json& value);

// Throws EncodingError naming the key path of the first non-finite number.
void requireFiniteNumbers(const nlohmann::json& value);

// A 32-bit float as the double with the shortest decimal that reads back to
// the same float (0.8f → 0.8, not 0.800000011920929).
double shortestDouble(float value);
// The same for an optional float (none stays none).
std::optional<double> shortestDouble(const std::optional<float>& value);
// An array of floats, each through shortestDouble.
nlohmann::json shortestDoubles(const std::vector<float>& values);

// A date in the JSON style.
std::string dateString(Date date);

}  // namespace platform::json
