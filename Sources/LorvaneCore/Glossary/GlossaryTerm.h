#pragma once

#include "Platform/UUID.h"

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace lorvane {

// One entry of the user's glossary: the written form of a term the recognizer
// tends to mishear, further forms of it, and whether it takes part in matching.
// Entries are told apart by `id`; equality compares all four fields.
struct GlossaryTerm {
    platform::UUID id;
    std::string text;
    std::vector<std::string> aliases;
    bool enabled = true;

    friend bool operator==(const GlossaryTerm&, const GlossaryTerm&) = default;

    // {"id" (upper-case UUID), "text", "aliases", "enabled"}: all four required
    // on reading ("id" in any letter case); platform::DecodingError otherwise.
    nlohmann::json toJSON() const;
    static GlossaryTerm fromJSON(const nlohmann::json& json, const std::string& path = {});
};

}  // namespace lorvane
