#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace vokaline {

// What one streaming update hands back: the chunk's core predictions, final,
// and its right-context predictions, replaced by the next update. Both are
// frame-major with numSpeakers values per frame.
struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    int numSpeakers = 0;

    StreamingUpdateResult() = default;
    StreamingUpdateResult(std::vector<float> confirmed, std::vector<float> tentative, int numSpeakers)
        : confirmed(std::move(confirmed)), tentative(std::move(tentative)), numSpeakers(numSpeakers) {}

    int64_t confirmedFrameCount() const { return static_cast<int64_t>(confirmed.size()) / numSpeakers; }
    int64_t tentativeFrameCount() const { return static_cast<int64_t>(tentative.size()) / numSpeakers; }
};

}  // namespace vokaline
