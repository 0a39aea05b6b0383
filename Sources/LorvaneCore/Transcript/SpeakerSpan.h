#pragma once

#include "LorvaneCore/Transcript/WordRange.h"

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace lorvane {

// Who speaks over a range of words.
struct SpeakerSpan {
    WordRange wordRange;
    std::string speakerId;

    friend bool operator==(const SpeakerSpan&, const SpeakerSpan&) = default;

    // {"wordRange", "speakerId"}; both required.
    nlohmann::json toJSON() const;
    static SpeakerSpan fromJSON(const nlohmann::json& json, const std::string& path = {});
};

}  // namespace lorvane
