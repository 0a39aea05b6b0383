#pragma once

#include <cstdint>
#include <string_view>

// The fixed numbers of the PocketTTS engine.
namespace vokaline::PocketTtsConstants {

inline constexpr std::int64_t audioSampleRate = 24000;
// 80 ms at 24 kHz: 12.5 frames per second.
inline constexpr std::int64_t samplesPerFrame = 1920;
// Width of one latent frame of the audio codec (also the length of the BOS embedding).
inline constexpr std::int64_t latentDim = 32;
inline constexpr std::int64_t transformerDim = 1024;
inline constexpr std::int64_t vocabSize = 4001;
inline constexpr std::int64_t embeddingDim = 1024;
// LSD steps of the flow decoder per frame; the decoder model runs them all in one call.
inline constexpr std::int64_t numLsdSteps = 8;
inline constexpr std::int64_t condPrefillMaxTokens = 256;
// Default sampling temperature of the flow decoder's noise.
inline constexpr float temperature = 0.7f;
// An end-of-speech logit strictly greater than this marks the end of speech.
inline constexpr float eosThreshold = -4.0f;
// End-of-speech allowance, in frames, of a short text and of any other text.
inline constexpr std::int64_t shortTextPadFrames = 3;
inline constexpr std::int64_t longTextExtraFrames = 1;
// Frames added to either allowance once the end of speech is detected.
inline constexpr std::int64_t extraFramesAfterDetection = 2;
// A chunk not in the middle of a sentence with fewer words than this counts as short.
inline constexpr std::int64_t shortTextWordThreshold = 5;
inline constexpr std::int64_t maxTokensPerChunk = 50;
// Positions of the transformer key/value cache.
inline constexpr std::int64_t kvCacheMaxLen = 512;
inline constexpr std::string_view defaultVoice = "alba";
// A full voice prompt: 10 seconds at 12.5 frames per second.
inline constexpr std::int64_t voicePromptLength = 125;
inline constexpr std::string_view defaultModelsSubdirectory = "Models";

}  // namespace vokaline::PocketTtsConstants
