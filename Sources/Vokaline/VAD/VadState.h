#pragma once

#include <vector>

namespace vokaline {

// The recurrent state the caller carries from one chunk to the next. The
// lengths are not checked: a state of other lengths reaches the model as far
// as it fits.
struct VadState {
    static constexpr int stateLength = 128;
    static constexpr int contextLength = 64;

    std::vector<float> hiddenState;
    std::vector<float> cellState;
    std::vector<float> context;  // the previous chunk's last 64 samples

    // Zeros of the model's lengths.
    static VadState initial() {
        return {std::vector<float>(stateLength), std::vector<float>(stateLength), std::vector<float>(contextLength)};
    }

    friend bool operator==(const VadState&, const VadState&) = default;
};

}  // namespace vokaline
