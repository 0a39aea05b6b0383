#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace vokaline {

// A plain JSON integer within the signed 32-bit range, as speech-synthesis
// files give ids; none for 3.0, true, strings, fractions and larger numbers.
std::optional<std::int32_t> plainInt32(const nlohmann::json& value);

}  // namespace vokaline
