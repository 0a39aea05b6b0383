#pragma once

#include "Vokaline/ASR/Parakeet/TokenTiming.h"

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace vokaline {

// One word of a transcription, from the start of its first piece to the end of its last.
struct WordTiming {
    std::string word;
    double startTime = 0;  // seconds
    double endTime = 0;    // seconds

    friend bool operator==(const WordTiming&, const WordTiming&) = default;

    nlohmann::json toJSON() const;
    static WordTiming fromJSON(const nlohmann::json& json, const std::string& path = {});
};

// Groups token timings into words: a piece beginning with "▁" or a space starts
// a new word, others continue the current one; "", "<blank>" and "<pad>" are
// skipped and words empty after trimming spaces and tabs are dropped.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);

}  // namespace vokaline
