#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace lorvane {

// One recognised word with its time in the recording.
struct TranscriptWord {
    std::string text;
    double startSeconds = 0;
    double endSeconds = 0;
    float confidence = 0;

    friend bool operator==(const TranscriptWord&, const TranscriptWord&) = default;

    // {"text", "startSeconds", "endSeconds", "confidence"}; all required. The
    // confidence is written as the shortest decimal of the float.
    nlohmann::json toJSON() const;
    static TranscriptWord fromJSON(const nlohmann::json& json, const std::string& path = {});
};

}  // namespace lorvane
