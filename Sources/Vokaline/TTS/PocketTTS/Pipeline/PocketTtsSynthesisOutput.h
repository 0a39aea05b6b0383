#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The values in which the PocketTTS engine hands out audio.
namespace vokaline::PocketTtsSynthesizer {

// A whole utterance of a one-shot synthesis.
struct SynthesisResult {
    // A WAV image: mono 16-bit PCM at 24000 Hz, peak-normalised.
    std::vector<std::uint8_t> audio;
    // 24000 Hz mono, after the optional de-essing, not normalised.
    std::vector<float> samples;
    // Frames received from the frame stream.
    std::int64_t frameCount = 0;
    // The frame where the end of speech was detected, when known.
    std::optional<std::int64_t> eosStep;
};

// One 80 ms frame of a streaming synthesis or of a session.
struct AudioFrame {
    // The 1920 samples, 24000 Hz mono, that the audio decoder gave for one latent frame.
    std::vector<float> samples;
    // The frame's index within its text chunk, from 0 in every chunk.
    std::int64_t frameIndex = 0;
    std::int64_t chunkIndex = 0;
    // Chunks of the text being spoken.
    std::int64_t chunkCount = 0;
    // A session's count of non-empty texts before this frame's text; absent
    // on frames of the streaming generator.
    std::optional<std::int64_t> utteranceIndex;
};

}  // namespace vokaline::PocketTtsSynthesizer
