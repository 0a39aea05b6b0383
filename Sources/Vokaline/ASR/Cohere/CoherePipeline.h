#pragma once

#include "Platform/CoreML/MLModelConfiguration.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/ASR/Cohere/CohereAsrConfig.h"
#include "Vokaline/ASR/Cohere/CohereDecoderVariant.h"
#include "Vokaline/Shared/Vocabulary.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace coreml {
class MLModel;
struct MLModelDescription;
}  // namespace coreml

namespace vokaline {

class CohereMelSpectrogram;

// The Cohere recognizer: 16 kHz mono samples → normalised log-mel → encoder
// (3500 mel frames a pass) → a decoder driven one token per call with key and
// value caches held here, after a ten-token prompt that selects the language
// → text. Audio longer than 35 s is cut into 35 s chunks every 30 s whose
// token streams are merged on their longest common run. Keeps no state between
// calls: its methods may run on several threads at once, over models the
// caller owns and shares read-only. Failures are CohereAsrError; the runtime's
// load and prediction errors and the platform's read and parse errors pass
// unchanged.
class CoherePipeline {
public:
    using DecoderVariant = CohereDecoderVariant;

    struct LoadedModels {
        std::shared_ptr<coreml::MLModel> encoder;
        std::shared_ptr<coreml::MLModel> decoder;
        Vocabulary vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v2;
    };

    struct TranscriptionResult {
        std::string text;
        std::vector<int32_t> tokenIds;  // without the prompt and the end token
        double encoderSeconds = 0;
        double decoderSeconds = 0;
        double totalSeconds = 0;
    };

    // Refuses (invalidInput) an extractor without 128 bands and hop 160.
    explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);

    // At most the first 35 s of the audio. maxNewTokens below -10 is refused;
    // repetitionPenalty 1 and noRepeatNgram below 1 switch those off.
    TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models,
                                   CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                   int noRepeatNgram) const;
    // Any length: 35 s chunks every 30 s, each decoded afresh, merged.
    TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                       CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                       int noRepeatNgram) const;

    // Loads "cohere_encoder.mlmodelc" from encoderDir, the variant's decoder
    // from decoderDir (checked to exist before anything loads, and to take
    // the input "k_cache_0") and "vocab.json" from vocabDir.
    static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                   const std::filesystem::path& vocabDir, DecoderVariant variant,
                                   coreml::MLComputeUnits computeUnits);
    // The id → piece map of vocabDir/"vocab.json" (an object of strings whose
    // decimal keys are ids; other keys are skipped).
    static Vocabulary loadVocabulary(const std::filesystem::path& vocabDir);

    // max(1, min(encoderSeqLen, ⌈featureLength × encoderFrames / melFrames⌉)).
    static int encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames);

    // The decoding loop over an encoder output (rank 3, frames at dimension
    // 1) of which the first encoderValid frames carry audio.
    static std::vector<int32_t> decodeCacheExternal(const std::shared_ptr<coreml::MLMultiArray>& encoderHidden,
                                                    int encoderValid, CohereAsrConfig::Language language,
                                                    int maxNewTokens, float repetitionPenalty, int noRepeatNgram,
                                                    const coreml::MLModel& decoder, bool useStaticSelfMask);

    // The element type the decoder declares for "k_cache_0", Float16 when it
    // declares no multi-array there; the caches and masks take it.
    static coreml::MLMultiArrayDataType cacheDataType(const coreml::MLModelDescription& decoder);
    // [1, 1, 1, encoderSeqLen]: 0 below encoderValid, -10000 from there on.
    static std::shared_ptr<coreml::MLMultiArray> buildCrossAttentionMask(int encoderSeqLen, int encoderValid,
                                                                         coreml::MLMultiArrayDataType dataType);
    // Static: [1, 1, 1, 108] with 0 at 0 … step and -10000 after; otherwise
    // [1, 1, 1, step + 1] of zeros.
    static std::shared_ptr<coreml::MLMultiArray> buildSelfAttentionMask(int step, bool useStatic,
                                                                        coreml::MLMultiArrayDataType dataType);
    // Every element of the array, as floats in logical order, into `target`
    // (resized to the count).
    static void copyLogitsFloat32(const coreml::MLMultiArray& logits, std::vector<float>& target);
    // Each distinct history id inside the logits once: v / penalty when v ≥ 0,
    // v × penalty below. Nothing for penalty 1 or an empty history.
    static void applyRepetitionPenalty(std::span<float> logits, std::span<const int32_t> history, float penalty);
    // -1e9 for every id that would complete an n-gram already in the history
    // (every history id for n = 1); nothing for n < 1.
    static void applyNoRepeatNgram(std::span<float> logits, std::span<const int32_t> history, int n);
    // The first largest value, NaN skipped; none when every value is NaN.
    static std::optional<int32_t> argMax(std::span<const float> logits);
    // The byte of a piece "<0xHH>".
    static std::optional<uint8_t> parseByteFallback(std::string_view piece);
    // Pieces joined (control pieces, ids below 5 and unknown ids skipped; runs
    // of byte pieces decoded as UTF-8 with U+FFFD for invalid sequences), "▁"
    // as a space, spaces and tabs trimmed.
    static std::string convertTokensToText(std::span<const int32_t> ids, const Vocabulary& vocabulary);
    // The prefix, then the suffix after the end of the longest run that the
    // prefix's last windowTokens ids share with the suffix's first ones, when
    // that run has at least minMatch ids; else both whole.
    static std::vector<int32_t> mergeTokenStreams(std::span<const int32_t> prefix, std::span<const int32_t> suffix,
                                                  int windowTokens, int minMatch);

private:
    struct ChunkResult {
        std::vector<int32_t> ids;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
    };
    ChunkResult transcribeChunk(std::span<const float> audio, const LoadedModels& models,
                                CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                int noRepeatNgram) const;

    std::shared_ptr<const CohereMelSpectrogram> mel_;
};

}  // namespace vokaline
