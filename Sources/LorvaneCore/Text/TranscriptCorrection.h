#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace lorvane {

// One text correction rule: find `source`, put `replacement` in its place.
struct TranscriptCorrection {
    std::string source;
    std::string replacement;

    friend bool operator==(const TranscriptCorrection&, const TranscriptCorrection&) = default;

    // {"source", "replacement"}, both required on reading (platform::DecodingError otherwise).
    nlohmann::json toJSON() const;
    static TranscriptCorrection fromJSON(const nlohmann::json& json, const std::string& path = {});
};

}  // namespace lorvane
