/*
 * Builds the four streaming presets, each changing only chunkFrames and rightFrames from the
 * defaults, and formats the context as a suffix. validate() checks each field's range first. It
 * then checks that the products and sums behind chunkSamples, rightSamples, windowSamples and
 * latencyMs fit in 64 bits.
 */
#include "Vokaline/ASR/Parakeet/Unified/UnifiedConfig.h"

#include "Vokaline/ASR/Parakeet/ASRError.h"

#include <limits>

namespace vokaline {

namespace {

UnifiedConfig withContext(int64_t chunkFrames, int64_t rightFrames) {
    UnifiedConfig config;
    config.chunkFrames = chunkFrames;
    config.rightFrames = rightFrames;
    return config;
}

// The message names the field and its value; for the overflow checks the value shown is one of the
// inputs, not the result that overflowed.
void requireUnifiedSetting(bool valid, const char* field, int64_t value) {
    if (!valid)
        throw ASRError::processingFailed(std::string("Invalid UnifiedConfig: ") + field + " = " +
                                         std::to_string(value));
}

// a × b, when it fits.
bool product(int64_t a, int64_t b, int64_t& result) { return !__builtin_mul_overflow(a, b, &result); }
bool sum(int64_t a, int64_t b, int64_t& result) { return !__builtin_add_overflow(a, b, &result); }

}  // namespace

// Latency (13 + 13) × 1280 × 1000 / 16000 = 2080 ms.
UnifiedConfig UnifiedConfig::latency2080ms() { return withContext(13, 13); }
UnifiedConfig UnifiedConfig::latency1120ms() { return withContext(7, 7); }
// Latency (7 + 1) × 1280 × 1000 / 16000 = 640 ms.
UnifiedConfig UnifiedConfig::latency640ms() { return withContext(7, 1); }
UnifiedConfig UnifiedConfig::latency320ms() { return withContext(2, 2); }

std::string UnifiedConfig::contextSuffix() const {
    return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

void UnifiedConfig::validate() const {
    requireUnifiedSetting(leftFrames >= 0, "leftFrames", leftFrames);
    requireUnifiedSetting(chunkFrames >= 1, "chunkFrames", chunkFrames);
    requireUnifiedSetting(rightFrames >= 0, "rightFrames", rightFrames);
    requireUnifiedSetting(sampleRate >= 1, "sampleRate", sampleRate);
    requireUnifiedSetting(frameSamples >= 1, "frameSamples", frameSamples);
    requireUnifiedSetting(melFeatures >= 1, "melFeatures", melFeatures);
    requireUnifiedSetting(decoderLayers >= 1, "decoderLayers", decoderLayers);
    requireUnifiedSetting(decoderHidden >= 1, "decoderHidden", decoderHidden);
    requireUnifiedSetting(blankIdx >= 0 && blankIdx <= std::numeric_limits<int32_t>::max(), "blankIdx", blankIdx);
    requireUnifiedSetting(maxSymbolsPerFrame >= 0, "maxSymbolsPerFrame", maxSymbolsPerFrame);

    // value is scratch; only whether each product fits matters.
    int64_t value = 0;
    requireUnifiedSetting(product(chunkFrames, frameSamples, value), "chunkFrames", chunkFrames);
    requireUnifiedSetting(product(rightFrames, frameSamples, value), "rightFrames", rightFrames);
    int64_t frames = 0;
    requireUnifiedSetting(sum(leftFrames, chunkFrames, frames) && sum(frames, rightFrames, frames) &&
                              product(frames, frameSamples, value),
                          "leftFrames", leftFrames);
    // chunkFrames + rightFrames, then × frameSamples, then × 1000 is latencyMs before its division
    // by sampleRate.
    int64_t ahead = 0;
    requireUnifiedSetting(
        sum(chunkFrames, rightFrames, ahead) && product(ahead, frameSamples, value) && product(value, 1000, value),
        "frameSamples", frameSamples);
}

}  // namespace vokaline
