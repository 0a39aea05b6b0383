#pragma once

#include "LorvaneCore/Transcript/WordRange.h"

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace lorvane {

// One paragraph of the transcript.
struct ParagraphSpan {
    WordRange wordRange;

    friend bool operator==(const ParagraphSpan&, const ParagraphSpan&) = default;

    // {"wordRange"}; required.
    nlohmann::json toJSON() const;
    static ParagraphSpan fromJSON(const nlohmann::json& json, const std::string& path = {});
};

}  // namespace lorvane
