/*
 * Declares a 16-byte value type that is all zero by default, whose equality and ordering compare
 * the bytes in array order, plus a std::hash so it can key unordered containers.
 */
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A 128-bit identifier. Written upper case ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
// read in any letter case.
class UUID {
public:
    UUID() = default;      // all zeros
    static UUID random();  // version 4
    static std::optional<UUID> parse(std::string_view text);

    std::string string() const;
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;

private:
    std::array<uint8_t, 16> bytes_{};
};

}  // namespace platform

template <>
struct std::hash<platform::UUID> {
    size_t operator()(const platform::UUID& id) const noexcept {
        size_t value = 0;
        // Folds the bytes as a base-131 polynomial that wraps modulo size_t: leading bytes 01 and
        // 02 give a running value of 1, then 133.
        for (uint8_t byte : id.bytes()) value = value * 131 + byte;
        return value;
    }
};
