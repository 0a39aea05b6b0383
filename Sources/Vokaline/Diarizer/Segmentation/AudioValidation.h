#pragma once

#include "Vokaline/Diarizer/Core/AudioValidationResult.h"

#include <span>

namespace vokaline {

// Sanity checks for 16 kHz audio and for speaker embeddings.
struct AudioValidation {
    // Duration (samples / 16000), then three checks that always all run:
    // "Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent".
    static AudioValidationResult validateAudio(std::span<const float> samples);

    // Valid when not empty, every value finite and the L2 norm above 0.1.
    static bool validateEmbedding(std::span<const float> embedding);

    // Root-mean-square level (0 for no samples), summed in single precision in order.
    static float calculateRMSEnergy(std::span<const float> samples);
};

}  // namespace vokaline
