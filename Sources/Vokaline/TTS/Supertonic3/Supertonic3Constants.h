#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The Supertonic3 engine's fixed numbers. The four acoustic ones are also the
// defaults of the repository's "tts.json".
namespace vokaline::Supertonic3Constants {

// The language codes the engine accepts, in the order its error message lists them.
inline constexpr std::array<std::string_view, 32> availableLanguages = {
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
// The languages whose chunks take the short length limit.
inline constexpr std::array<std::string_view, 2> cjkLanguages = {"ko", "ja"};

// Longest text chunk in characters (grapheme clusters).
inline constexpr int maxChunkLengthLatin = 70;
inline constexpr int maxChunkLengthCJK = 57;

inline constexpr std::int64_t sampleRate = 44100;
// Audio samples per base latent chunk; base chunks folded into one latent
// frame; latent channels per base chunk.
inline constexpr std::int64_t baseChunkSize = 512;
inline constexpr std::int64_t chunkCompressFactor = 6;
inline constexpr std::int64_t latentDim = 24;
// One latent frame: 3072 samples, 144 channels.
inline constexpr std::int64_t samplesPerLatentFrame = baseChunkSize * chunkCompressFactor;
inline constexpr std::int64_t latentChannels = chunkCompressFactor * latentDim;

// The voice-style tensors are [1, 50, 256] and [1, 8, 16].
inline constexpr std::int64_t ttlStyleTokens = 50;
inline constexpr std::int64_t ttlStyleDim = 256;
inline constexpr std::int64_t dpStyleTokens = 8;
inline constexpr std::int64_t dpStyleDim = 16;
// Width of the text embedding (the engine passes the embedding on unread).
inline constexpr std::int64_t textEmbDim = 256;
// Every row of text ids and of the text mask has this many entries (Unicode scalars).
inline constexpr std::int64_t textTFixed = 128;

inline constexpr int defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
inline constexpr float defaultSilenceDuration = 0.3f;

bool isAvailableLanguage(std::string_view code);
bool isCJKLanguage(std::string_view code);
// The chunk length limit of a language: 57 for "ko" and "ja", else 70.
int maxChunkLength(std::string_view code);

}  // namespace vokaline::Supertonic3Constants
