/*
 * Accepts a JSON integer only when it fits in int32_t, treating unsigned and signed numbers apart
 * because nlohmann::json stores non-negative integers as unsigned.
 */
#include "Vokaline/TTS/Shared/JsonInteger.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace vokaline {

std::optional<std::int32_t> plainInt32(const nlohmann::json& value) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Comparing in uint64_t avoids mixing signs; 3000000000 fails here and gives none.
        if (number <= static_cast<std::uint64_t>(highest)) return static_cast<std::int32_t>(number);
        return std::nullopt;
    }
    // Floating values such as 3.0 fail both tests and fall through to none.
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= lowest && number <= highest) return static_cast<std::int32_t>(number);
    }
    return std::nullopt;
}

}  // namespace vokaline
