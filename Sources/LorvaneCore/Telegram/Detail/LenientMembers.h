#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

// Members of Bot API answers read leniently: a member that is missing, null
// or of another type is absent, and nothing throws. Integers are read as the
// strict JSON reader reads them (JSON integers, and floats with an exact
// integral value, within 64 bits).
namespace lorvane::telegram {

// `value[key]` when `value` is an object holding an object there, else null.
const nlohmann::json* objectMember(const nlohmann::json& value, const char* key);
std::optional<std::string> stringMember(const nlohmann::json& value, const char* key);
std::optional<std::int64_t> integerMember(const nlohmann::json& value, const char* key);

}  // namespace lorvane::telegram
