#pragma once

#include "Vokaline/VAD/VadState.h"

#include <cstdint>
#include <optional>

namespace vokaline {

// What a caller carries between streamed pieces; the detector keeps nothing.
struct VadStreamState {
    VadState modelState = VadState::initial();
    bool triggered = false;                // inside speech
    std::optional<int64_t> tempEndSample;  // where the pending pause began (end of its first piece)
    int64_t processedSamples = 0;          // the pieces' lengths so far, as given

    static VadStreamState initial() { return {}; }

    friend bool operator==(const VadStreamState&, const VadStreamState&) = default;
};

}  // namespace vokaline
