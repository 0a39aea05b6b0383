#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vokaline {

// The Paraformer model family's fixed sizes and ids.
struct ParaformerConfig {
    ParaformerConfig() = delete;

    static constexpr int sampleRate = 16000;
    static constexpr float waveformScale = 32768.0f;
    static constexpr int64_t featureDim = 560;
    static constexpr int64_t encoderDim = 512;
    static constexpr std::array<int64_t, 5> encoderBuckets = {128, 256, 512, 1024, 1800};
    static constexpr int64_t decoderEncFrames = 512;  // the decoder's frames; also the longest input
    static constexpr int64_t decoderMaxTokens = 128;
    static constexpr int64_t blankId = 0;
    static constexpr int64_t sosId = 1;
    static constexpr int64_t eosId = 2;
    static constexpr float cifThreshold = 1.0f;
    static constexpr float cifTailThreshold = 0.45f;

    // The first bucket that holds the frames, else 1800.
    static int64_t pickEncoderBucket(int64_t frames);
};

// The stored precision of the encoder and decoder bundles.
enum class ParaformerPrecision { fp16, int8 };

std::string rawValue(ParaformerPrecision precision);  // "fp16", "int8"
std::optional<ParaformerPrecision> paraformerPrecision(const std::string& rawValue);
std::string encoderBundle(ParaformerPrecision precision);  // "ParaformerEncoder", "ParaformerEncoder_int8"
std::string decoderBundle(ParaformerPrecision precision);  // "ParaformerDecoder", "ParaformerDecoder_int8"

}  // namespace vokaline
