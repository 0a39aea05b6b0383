#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace lorvane {

// The flat summary in four parts.
struct TranscriptSummary {
    std::string overview;
    std::vector<std::string> keyPoints;
    std::vector<std::string> actionItems;
    std::vector<std::string> openQuestions;

    // The overview has no characters and the three lists are empty (an overview
    // of blanks, or a list holding one empty string, is content).
    bool isEmpty() const;

    // {"overview", "keyPoints", "actionItems", "openQuestions"}; all required.
    nlohmann::json toJSON() const;
    static TranscriptSummary fromJSON(const nlohmann::json& json, const std::string& path = {});
};

}  // namespace lorvane
