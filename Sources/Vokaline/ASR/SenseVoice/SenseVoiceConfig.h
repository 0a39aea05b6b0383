#pragma once

#include "Platform/CoreML/MLModelConfiguration.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vokaline {

// The SenseVoice model family's fixed sizes and codes.
struct SenseVoiceConfig {
    SenseVoiceConfig() = delete;

    static constexpr int sampleRate = 16000;
    static constexpr float waveformScale = 32768.0f;
    static constexpr int64_t featureDim = 560;
    static constexpr std::array<int64_t, 5> buckets = {128, 256, 512, 1024, 1800};
    static constexpr int64_t maxFrames = 1800;
    static constexpr int64_t numQueryTokens = 4;  // output positions in front of the frames
    static constexpr int64_t blankId = 0;
    static constexpr int32_t defaultLanguage = 0;
    static constexpr int32_t defaultTextNorm = 15;

    // The first bucket that holds the frames, else 1800.
    static int64_t pickBucket(int64_t frames);
};

// The stored precision of the encoder bundle.
enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

std::string rawValue(SenseVoiceEncoderPrecision precision);  // "fp16", "int8", "fp32"
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecision(const std::string& rawValue);
// "SenseVoiceSmall", "SenseVoiceSmall_int8", "SenseVoiceSmall_fp32"
std::string encoderBundle(SenseVoiceEncoderPrecision precision);
// CPU and Neural Engine; all units for fp32.
coreml::MLComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision precision);

}  // namespace vokaline
