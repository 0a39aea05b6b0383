#pragma once

#include "Vokaline/VAD/VadStreamEvent.h"
#include "Vokaline/VAD/VadStreamState.h"

#include <optional>

namespace vokaline {

// One streamed piece's outcome: the state for the next piece, at most one event.
struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0;
};

}  // namespace vokaline
