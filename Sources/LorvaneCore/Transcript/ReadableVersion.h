#pragma once

#include "Platform/Date.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace lorvane {

// A cleaned-up, readable rewrite of the whole transcript.
struct ReadableVersion {
    std::string text;
    std::string model;
    int64_t promptVersion = 0;
    platform::Date createdAt;
    // Chunks kept in their recognised wording because the rewrite was rejected.
    int64_t chunksRejected = 0;

    friend bool operator==(const ReadableVersion&, const ReadableVersion&) = default;

    // {"text", "model", "promptVersion", "createdAt", "chunksRejected"}; all required.
    nlohmann::json toJSON() const;
    static ReadableVersion fromJSON(const nlohmann::json& json, const std::string& path = {});
};

}  // namespace lorvane
