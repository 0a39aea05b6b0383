#pragma once

#include "Vokaline/VAD/VadState.h"

namespace vokaline {

// The detector's verdict on one chunk.
struct VadResult {
    float probability = 0;
    bool isVoiceActive = false;  // probability >= the detector's threshold (false for NaN)
    double processingTime = 0;   // seconds, from finding the model to the end of the inference
    VadState outputState;        // to pass with the next chunk
};

}  // namespace vokaline
