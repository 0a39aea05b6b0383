#pragma once

#include "Vokaline/ASR/Parakeet/TokenTiming.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vokaline {

// What one processed window of the sliding-window recognizer published.
struct SlidingWindowTranscriptionUpdate {
    std::string text;  // as decoded (untrimmed), or as rescored
    bool isConfirmed = false;
    float confidence = 0;
    std::chrono::system_clock::time_point timestamp;
    std::vector<int64_t> tokenIds;          // the tokens the window added, after repeat removal
    std::vector<TokenTiming> tokenTimings;  // theirs, on the stream's time line

    // The token text of each timing, in order.
    std::vector<std::string> tokens() const;

    friend bool operator==(const SlidingWindowTranscriptionUpdate&, const SlidingWindowTranscriptionUpdate&) = default;
};

}  // namespace vokaline
