#pragma once

#include <cstdint>
#include <string>

namespace vokaline {

// The geometry and streaming context of the unified English transducer: a
// window of leftFrames + chunkFrames + rightFrames encoder frames of
// frameSamples samples each, decoded chunkFrames at a time.
struct UnifiedConfig {
    int64_t leftFrames = 70;
    int64_t chunkFrames = 13;
    int64_t rightFrames = 13;
    int64_t sampleRate = 16000;
    int64_t frameSamples = 1280;
    int64_t melFeatures = 128;
    int64_t decoderLayers = 2;
    int64_t decoderHidden = 640;
    int64_t blankIdx = 1024;
    int64_t maxSymbolsPerFrame = 10;

    // The streaming contexts in use, by latency; 2080 ms ("70_13_13") is also
    // the offline recognizer's configuration and the fallback.
    static UnifiedConfig latency2080ms();
    static UnifiedConfig latency1120ms();
    static UnifiedConfig latency640ms();
    static UnifiedConfig latency320ms();

    int64_t chunkSamples() const { return chunkFrames * frameSamples; }
    int64_t rightSamples() const { return rightFrames * frameSamples; }
    int64_t windowSamples() const { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
    int64_t latencyMs() const { return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate; }
    // "70_13_13"
    std::string contextSuffix() const;

    // Throws ASRError::processingFailed "Invalid UnifiedConfig: <field> = <value>"
    // for a chunk below 1 frame, a negative context, a rate, frame size, band
    // count or decoder geometry below 1, a negative symbol limit, a blank id
    // outside 0 … 2^31 − 1, or a derived value outside the 64-bit range.
    void validate() const;

    friend bool operator==(const UnifiedConfig&, const UnifiedConfig&) = default;
};

}  // namespace vokaline
