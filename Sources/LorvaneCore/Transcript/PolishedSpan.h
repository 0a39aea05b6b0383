#pragma once

#include "LorvaneCore/Transcript/WordRange.h"
#include "Platform/Date.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace lorvane {

// The language model's readable wording of exactly one paragraph.
struct PolishedSpan {
    WordRange wordRange;
    std::string text;
    std::string model;
    int64_t promptVersion = 0;
    platform::Date createdAt;

    friend bool operator==(const PolishedSpan&, const PolishedSpan&) = default;

    // {"wordRange", "text", "model", "promptVersion", "createdAt"}; all required.
    nlohmann::json toJSON() const;
    static PolishedSpan fromJSON(const nlohmann::json& json, const std::string& path = {});
};

}  // namespace lorvane
