#pragma once

#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDecoderState.h"

#include <optional>
#include <vector>

namespace vokaline {

// The result of decoding one window. The four per-token lists have equal length.
struct TdtHypothesis {
    float score = 0;  // sum of the recorded tokens' confidences
    std::vector<int> ySequence;
    std::optional<TdtDecoderState> decState;
    std::vector<int> timestamps;  // global encoder frames
    std::vector<int> tokenDurations;
    std::vector<float> tokenConfidences;
    std::optional<int> lastToken;
};

}  // namespace vokaline
