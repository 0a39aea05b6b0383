#pragma once

#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceData.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace coreml {
class MLModel;
}

// Makes a voice from a recording of a speaker with the Mimi encoder, and
// keeps cloned voices in files of bare little-endian float32 values (1024 a
// frame, 1 to 125 frames, nothing else). Synchronous and stateless; any
// thread may call it. Its own failures are PocketTTSError::processingFailed;
// errors of the model runtime and of files pass through unchanged.
namespace vokaline::PocketTtsVoiceCloner {

inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t frameSize = 1920;
// Ten seconds: the encoder's fixed input length.
inline constexpr std::int64_t encoderInputSamples = 240000;
inline constexpr std::int64_t maxVoiceFrames = 125;
inline constexpr double minDurationSeconds = 1.0;
// Longer recordings are cut at ten seconds rather than refused.
inline constexpr double maxDurationSeconds = 10.0;

// The file decoded, mixed to mono and resampled to 24 kHz, then cloned.
PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile, const coreml::MLModel& encoder);
// 24 kHz mono samples, at least one second: the first ten seconds (padded
// with silence) go through the encoder, and the frames that hold audio form
// the voice's prompt. The voice has no cache snapshot.
PocketTtsVoiceData cloneVoice(std::span<const float> samples, const coreml::MLModel& encoder);

// Writes the voice's prompt atomically: an existing file stays as it was
// when the write fails.
void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
// Reads a cloned-voice file; its size is checked before anything is read.
PocketTtsVoiceData loadVoice(const std::filesystem::path& file);

}  // namespace vokaline::PocketTtsVoiceCloner
