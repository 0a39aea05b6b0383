/*
 * Shared helper for tests that need an ASRResult with only its text, confidence, duration and
 * processing time set.
 */
#pragma once

#include "Vokaline/ASR/Parakeet/ASRResult.h"

namespace vokaline::testing {

// A result without the optional parts.
inline ASRResult plainResult(std::string text, float confidence, double duration, double processingTime) {
    ASRResult result;
    result.text = std::move(text);
    result.confidence = confidence;
    result.duration = duration;
    result.processingTime = processingTime;
    return result;
}

}  // namespace vokaline::testing
