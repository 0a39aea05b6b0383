#pragma once

#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vokaline {

// The JSON vocabulary document as written: the terms (required) and the
// thresholds the file gives. Lives only while a file is read.
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<int64_t> minTermLength;

    // Absent values are left out.
    nlohmann::json toJSON() const;
    // "terms" is required (an array of term objects); the thresholds are
    // numbers, "minTermLength" an integer; null counts as absent and other
    // keys are ignored. Throws platform::DecodingError naming the key path.
    static CustomVocabularyConfig fromJSON(const nlohmann::json& json, const std::string& path = {});
};

}  // namespace vokaline
