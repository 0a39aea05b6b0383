/*
 * Computes the RMS level and the embedding norm from one single-precision sum of squares, and
 * collects every failing audio check's message instead of stopping at the first.
 */
#include "Vokaline/Diarizer/Segmentation/AudioValidation.h"

#include <cmath>

namespace vokaline {

namespace {

float sumOfSquares(std::span<const float> values) {
    float sum = 0;
    for (float value : values) sum += value * value;
    return sum;
}

}  // namespace

float AudioValidation::calculateRMSEnergy(std::span<const float> samples) {
    if (samples.empty()) return 0;
    return std::sqrt(sumOfSquares(samples) / static_cast<float>(samples.size()));
}

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) {
    AudioValidationResult result;
    // 16000 is taken as the sample rate, so 8000 samples give 0.5 s and fail the length check.
    result.durationSeconds = static_cast<float>(samples.size()) / 16000.0f;
    if (result.durationSeconds < 1.0f) result.issues.push_back("Audio too short (minimum 1 second)");
    if (samples.empty()) result.issues.push_back("No audio data");
    // An empty slice has RMS 0 and so collects all three issues.
    if (calculateRMSEnergy(samples) < 0.01f) result.issues.push_back("Audio too quiet or silent");
    result.isValid = result.issues.empty();
    return result;
}

bool AudioValidation::validateEmbedding(std::span<const float> embedding) {
    if (embedding.empty()) return false;
    for (float value : embedding)
        if (!std::isfinite(value)) return false;
    return std::sqrt(sumOfSquares(embedding)) > 0.1f;
}

}  // namespace vokaline
