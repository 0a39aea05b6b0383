#pragma once

#include "LorvaneCore/Glossary/GlossaryTerm.h"

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace lorvane {

// What the user tells about themselves so that summaries read their recordings
// better. Texts are taken as typed: blanks are content.
struct UserProfile {
    std::string occupation;
    std::string organization;
    std::vector<std::string> people;
    std::string notes;

    friend bool operator==(const UserProfile&, const UserProfile&) = default;

    // Three empty strings and no people.
    bool isEmpty() const;

    // The profile's part of the summary prompt, with the enabled glossary terms:
    // "\n\nЧто полезно знать о записи:\n" and one line per non-empty field, or ""
    // when there is nothing to say.
    std::string promptFragment(const std::vector<GlossaryTerm>& glossary) const;

    // All four keys written and required on reading (platform::DecodingError otherwise).
    nlohmann::json toJSON() const;
    static UserProfile fromJSON(const nlohmann::json& json, const std::string& path = {});
};

}  // namespace lorvane
