/*
 * Speaks a whole text in one go. It drains the streaming synthesizer into one sample buffer,
 * optionally de-esses it and encodes it as WAV bytes, logging how long generation took and how
 * long the audio lasts. The overload that takes a voice name only looks the voice up in the model
 * store and hands on to the overload that takes voice data.
 */
#include "Vokaline/Shared/AudioWAV.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelContext.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLogger.h"
#include "Vokaline/TTS/Shared/AudioPostProcessor.h"

#include <chrono>
#include <cstdio>

namespace vokaline::PocketTtsSynthesizer {

namespace {

// The de-essing of a one-shot synthesis: a 6 kHz shelf at −3 dB, no smoothing.
constexpr float deEssAmount = -3.0f;

// snprintf truncates to fit the buffer and always ends it with a terminator, so a 1.5 second value
// logs as "1.50".
std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

// Frames are appended in the order the stream yields them, and frameCount counts frames, not
// samples. The timing stops before de-essing and WAV encoding, so it covers generation alone.
SynthesisResult synthesize(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk,
                           PocketTtsLanguage language) {
    logger().info("PocketTTS synthesizing with custom voice: '" + text + "'");
    const auto start = std::chrono::steady_clock::now();
    FrameStream frames = synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
    SynthesisResult result;
    while (std::optional<AudioFrame> frame = frames.next()) {
        result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
        ++result.frameCount;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Generated " + std::to_string(result.frameCount) + " frames in " + twoDecimals(elapsed) + "s");

    constexpr auto sampleRate = static_cast<float>(PocketTtsConstants::audioSampleRate);
    // De-essing rewrites result.samples in place before encoding, so both samples and audio carry
    // it.
    if (deEss) AudioPostProcessor::applyTtsPostProcessing(result.samples, sampleRate, deEssAmount, false);
    result.audio = AudioWAV::data(result.samples, sampleRate, true);
    // Duration is sample count over the rate, so a buffer of three times the rate in samples logs
    // "3.00s".
    logger().info("Audio duration: " + twoDecimals(static_cast<double>(result.samples.size()) / sampleRate) + "s");
    return result;
}

SynthesisResult synthesize(const std::string& text, const std::string& voice, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk,
                           PocketTtsLanguage language) {
    // The model store fetches a missing voice and keeps it under this exact name, so later calls
    // with the same string reuse it.
    const PocketTtsVoiceData voiceData = requireModelStore().voiceData(voice);
    return synthesize(text, voiceData, temperature, seed, deEss, maxTokensPerChunk, language);
}

}  // namespace vokaline::PocketTtsSynthesizer
