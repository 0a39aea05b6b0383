#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace vokaline {

// The recognizer's fixed audio and model geometry. One encoder frame is 8 mel
// frames of 160 samples: 1280 samples, 0.08 s at 16 kHz.
struct ASRConstants {
    static constexpr int sampleRate = 16000;
    static constexpr double maxDurationSeconds = 15.0;
    static constexpr int maxModelSamples = 240000;
    static constexpr double minimumAudioDurationSeconds = 0.3;
    static constexpr int melHopSize = 160;
    static constexpr int encoderSubsampling = 8;
    static constexpr int encoderHiddenSize = 1024;
    static constexpr int decoderHiddenSize = 640;
    static constexpr int samplesPerEncoderFrame = 1280;
    static constexpr double secondsPerEncoderFrame = 0.08;
    static constexpr double highWERThreshold = 0.15;
    static constexpr std::string_view sentencePieceWordBoundary = "\xE2\x96\x81";  // U+2581
    static constexpr int standardOverlapFrames = 25;
    static constexpr float minConfidence = 0.1f;
    static constexpr float maxConfidence = 1.0f;
    static constexpr std::array<int, 3> punctuationTokens = {7883, 7952, 7948};

    // Encoder frames covering `samples`: samples ÷ 1280, rounded up.
    static int64_t calculateEncoderFrames(int64_t samples) {
        return static_cast<int64_t>(std::ceil(static_cast<double>(samples) / samplesPerEncoderFrame));
    }

    // The fewest samples transcribed: 0.3 s at `rate`, truncated toward zero.
    static int64_t minimumRequiredSamples(int64_t rate) {
        return static_cast<int64_t>(static_cast<double>(rate) * minimumAudioDurationSeconds);
    }

    static constexpr bool isPunctuationToken(int token) {
        for (int punctuation : punctuationTokens)
            if (punctuation == token) return true;
        return false;
    }
};

}  // namespace vokaline
