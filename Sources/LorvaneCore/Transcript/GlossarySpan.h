#pragma once

#include "LorvaneCore/Transcript/WordRange.h"

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace lorvane {

// A glossary replacement: `text` stands for the words of the range.
struct GlossarySpan {
    WordRange wordRange;
    std::string text;
    std::string ruleId;
    double similarity = 0;

    friend bool operator==(const GlossarySpan&, const GlossarySpan&) = default;

    // {"wordRange", "text", "ruleId", "similarity"}; all required.
    nlohmann::json toJSON() const;
    static GlossarySpan fromJSON(const nlohmann::json& json, const std::string& path = {});
};

}  // namespace lorvane
