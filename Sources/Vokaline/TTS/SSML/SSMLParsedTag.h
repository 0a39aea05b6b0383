#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace vokaline {

// One recognised SSML element: its kind with the attribute values and inner
// text exactly as written, and the bytes it spans (from its "<" to just after
// the ">" of its end tag).
struct SSMLParsedTag {
    struct Phoneme {
        std::string alphabet;  // "ipa" when not given
        std::string ph;
        std::string content;
        bool operator==(const Phoneme&) const = default;
    };
    struct Sub {
        std::string alias;
        std::string content;
        bool operator==(const Sub&) const = default;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
        bool operator==(const SayAs&) const = default;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    TagType type;
    std::size_t start = 0;  // byte offsets, half-open
    std::size_t end = 0;

    bool operator==(const SSMLParsedTag&) const = default;
};

}  // namespace vokaline
