#pragma once

#include <optional>
#include <vector>

namespace vokaline {

// One answer of the joint network. The top-K lists are both present or both absent.
struct TdtJointDecision {
    int token = 0;
    float probability = 0;  // as the model gave it
    int durationBin = 0;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

}  // namespace vokaline
