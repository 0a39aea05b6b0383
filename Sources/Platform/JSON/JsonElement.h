#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace platform {

// The readers' number rule for a value that is no object member (an element
// of nested arrays, say): a JSON number as a 32-bit float; anything else, or
// a finite value beyond the float range, throws DecodingError at `path`.
float floatElement(const nlohmann::json& value, const std::string& path);

}  // namespace platform
