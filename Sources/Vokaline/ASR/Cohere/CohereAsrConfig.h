#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The fixed numbers of the Cohere encoder–decoder models: audio limits, the
// decoder's shape, the spectrogram, the special token ids and the languages
// with the prompt that selects each.
namespace vokaline::CohereAsrConfig {

inline constexpr int sampleRate = 16000;
inline constexpr float maxAudioSeconds = 35.0f;
inline constexpr int maxSamples = 560000;
inline constexpr float chunkOverlapSeconds = 5.0f;
// Start-to-start distance of the chunks of long audio.
inline constexpr float chunkHopSeconds() { return maxAudioSeconds - chunkOverlapSeconds; }
inline constexpr int vocabSize = 16384;
inline constexpr int encoderHiddenSize = 1280;
inline constexpr int decoderHiddenSize = 1024;
inline constexpr int numEncoderLayers = 48;
inline constexpr int numDecoderLayers = 8;
inline constexpr int numDecoderHeads = 8;
inline constexpr int headDim = 128;
inline constexpr int maxSeqLen = 108;
inline constexpr int numMelBins = 128;

namespace MelSpec {
inline constexpr int nFFT = 512;
inline constexpr int hopLength = 160;
inline constexpr int nMels = 128;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemphasis = 0.97f;
}  // namespace MelSpec

namespace SpecialTokens {
inline constexpr int32_t unkToken = 0;
inline constexpr int32_t noSpeechToken = 1;
inline constexpr int32_t padToken = 2;
inline constexpr int32_t eosToken = 3;
inline constexpr int32_t startToken = 4;
inline constexpr int32_t pnc = 5;
inline constexpr int32_t startOfContext = 7;
inline constexpr int32_t noitn = 9;
inline constexpr int32_t notimestamp = 11;
inline constexpr int32_t nodiarize = 13;
inline constexpr int32_t emoUndefined = 16;
inline constexpr int32_t wordBoundary = 13764;
}  // namespace SpecialTokens

enum class Language {
    english,
    french,
    german,
    spanish,
    italian,
    portuguese,
    dutch,
    polish,
    greek,
    arabic,
    japanese,
    chinese,
    vietnamese,
    korean,
};

inline constexpr std::array<Language, 14> allLanguages = {
    Language::english,    Language::french,  Language::german,     Language::spanish, Language::italian,
    Language::portuguese, Language::dutch,   Language::polish,     Language::greek,   Language::arabic,
    Language::japanese,   Language::chinese, Language::vietnamese, Language::korean,
};

// The two-letter code ("en").
std::string rawValue(Language language);
// "English".
std::string englishName(Language language);
// The language's own token id in the vocabulary.
int32_t tokenId(Language language);
// The language whose code equals `rawValue` exactly (case-sensitive); none otherwise.
std::optional<Language> language(std::string_view rawValue);

inline constexpr size_t promptLength = 10;
// The decoder prompt: word boundary, start of context, start, undefined
// emotion, the language token twice, punctuation, no normalisation, no
// timestamps, no diarization.
std::array<int32_t, promptLength> promptSequence(Language language);

}  // namespace vokaline::CohereAsrConfig
