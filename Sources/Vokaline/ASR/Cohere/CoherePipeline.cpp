/*
 * Runs the recognizer end to end. The shared mel extractor turns audio into features fitted to the
 * 3500 frames the encoder takes, and the encoder's hidden states feed decodeCacheExternal, whose
 * ids convertTokensToText turns into text. transcribe handles one chunk, while transcribeLong
 * steps through longer audio in overlapping chunks, each encoded and decoded independently, and
 * stitches their ids with mergeTokenStreams before converting once. Encoder and decoder times are
 * measured per chunk with a steady clock and summed. No member changes after construction.
 */
#include "Vokaline/ASR/Cohere/CoherePipeline.h"

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Cohere/CohereAsrError.h"
#include "Vokaline/ASR/Cohere/CohereMelSpectrogram.h"
#include "Platform/Elapsed.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace vokaline {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;
namespace config = CohereAsrConfig;

// 35 s at 16 kHz is 560000 samples, and at hop 160 that gives 3500 mel frames.
constexpr int melFramesPerPass = config::maxSamples / config::MelSpec::hopLength;  // 3500
// The encoder frame count matched to a full 3500-frame pass. It is used as the ratio that scales
// valid mel frames to valid encoder frames.
constexpr int encoderFramesPerPass = 438;
// At 30 s this is 480000 samples, so consecutive 35 s chunks overlap by 5 s.
constexpr int64_t chunkHopSamples = static_cast<int64_t>(config::chunkHopSeconds() * config::sampleRate);
constexpr int mergeWindowTokens = 32;
constexpr int mergeMinMatch = 4;
// The lowest maxNewTokens accepted is minus the prompt length, so values down to -10 pass.
constexpr int smallestMaxNewTokens = -static_cast<int>(config::promptLength);

void checkMaxNewTokens(int maxNewTokens) {
    if (maxNewTokens < smallestMaxNewTokens)
        throw CohereAsrError::invalidInput("maxNewTokens must be at least " + std::to_string(smallestMaxNewTokens));
}

struct EncoderPass {
    std::shared_ptr<MLMultiArray> hidden;
    int validFrames = 0;
};

// The encoder over the first 128 bands of a spectrogram fitted to 3500 frames.
EncoderPass runEncoder(const std::vector<std::vector<float>>& paddedMel, int featureLength,
                       const coreml::MLModel& encoder) {
    // The features are laid out band-major as [1, 128, 3500]. The constructor guarantees 128 bands
    // and padOrTruncate guarantees 3500 frames per band, so each band is copied with a single
    // memcpy.
    auto features = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, config::numMelBins, melFramesPerPass},
                                                   MLMultiArrayDataType::Float32);
    auto* target = static_cast<float*>(features->dataPointer());
    for (int band = 0; band < config::numMelBins; ++band)
        std::memcpy(target + static_cast<size_t>(band) * melFramesPerPass, paddedMel[band].data(),
                    sizeof(float) * melFramesPerPass);
    // A one-element Int32 tensor tells the encoder how many of the 3500 frames are real.
    auto length = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
    *static_cast<int32_t*>(length->dataPointer()) = featureLength;

    const coreml::MLDictionaryFeatureProvider input(
        {{"input_features", coreml::MLFeatureValue(features)}, {"feature_length", coreml::MLFeatureValue(length)}});
    const auto output = encoder.prediction(input);
    const auto value = output->featureValue("hidden_states");
    std::shared_ptr<MLMultiArray> hidden = value ? value->multiArrayValue() : nullptr;
    if (!hidden) throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    if (hidden->shape().size() < 2)
        throw CohereAsrError::encodingFailed("Encoder output 'hidden_states' has fewer than two dimensions");
    // The frame count is read from dimension 1 and clipped to the int range.
    const int frames = static_cast<int>(std::min<int64_t>(hidden->shape()[1], INT32_MAX));
    // For example, 1000 real mel frames map to ⌈1000 × 438 / 3500⌉ = 126 valid encoder frames.
    return {std::move(hidden),
            CoherePipeline::encoderValidFrames(featureLength, frames, melFramesPerPass, encoderFramesPerPass)};
}

}  // namespace

CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel) : mel_(std::move(mel)) {
    // The runner's feature layout is fixed at 128 bands and hop 160, so any other extractor is
    // refused at construction.
    if (!mel_ || mel_->config().nMels != config::numMelBins || mel_->config().hopLength != config::MelSpec::hopLength)
        throw CohereAsrError::invalidInput("Mel extractor must have 128 bands and hop 160");
}

int CoherePipeline::encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames) {
    // A full pass of 3500 frames gives 438, and a single frame gives ⌈0.125⌉ = 1. The lower bound
    // of 1 leaves at least one frame valid.
    const double frames = std::ceil(static_cast<double>(featureLength) * static_cast<double>(encoderFrames) /
                                    static_cast<double>(melFrames));
    return static_cast<int>(std::max(1.0, std::min(static_cast<double>(encoderSeqLen), frames)));
}

CoherePipeline::ChunkResult CoherePipeline::transcribeChunk(std::span<const float> audio, const LoadedModels& models,
                                                            config::Language language, int maxNewTokens,
                                                            float repetitionPenalty, int noRepeatNgram) const {
    CohereMelSpectrogram::Output spectrogram = mel_->compute(audio);
    const auto fitted =
        CohereMelSpectrogram::padOrTruncate(std::move(spectrogram.mel), spectrogram.validFrames, melFramesPerPass);
    // This happens when the audio is shorter than one hop (160 samples), because validFrameCount
    // is then 0.
    if (fitted.featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");

    ChunkResult result;
    const auto encoderStart = Clock::now();
    const EncoderPass pass = runEncoder(fitted.mel, fitted.featureLength, *models.encoder);
    result.encoderSeconds = platform::secondsSince(encoderStart);

    const auto decoderStart = Clock::now();
    result.ids = decodeCacheExternal(pass.hidden, pass.validFrames, language, maxNewTokens, repetitionPenalty,
                                     noRepeatNgram, *models.decoder, usesStaticSelfMask(models.decoderVariant));
    result.decoderSeconds = platform::secondsSince(decoderStart);
    return result;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio, const LoadedModels& models,
                                                               config::Language language, int maxNewTokens,
                                                               float repetitionPenalty, int noRepeatNgram) const {
    // The token limit is checked before any audio is processed, here and again in transcribeLong.
    checkMaxNewTokens(maxNewTokens);
    const auto start = Clock::now();
    ChunkResult chunk = transcribeChunk(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    TranscriptionResult result;
    result.text = convertTokensToText(chunk.ids, models.vocabulary);
    result.tokenIds = std::move(chunk.ids);
    result.encoderSeconds = chunk.encoderSeconds;
    result.decoderSeconds = chunk.decoderSeconds;
    result.totalSeconds = platform::secondsSince(start);
    return result;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> audio,
                                                                   const LoadedModels& models,
                                                                   config::Language language, int maxNewTokens,
                                                                   float repetitionPenalty, int noRepeatNgram) const {
    checkMaxNewTokens(maxNewTokens);
    const int64_t total = static_cast<int64_t>(audio.size());
    // Audio of at most one chunk takes the single-chunk path. Only there could the 35 s truncation
    // in padOrTruncate apply, and within this limit it removes no audio frames.
    if (total <= config::maxSamples)
        return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);

    const auto start = Clock::now();
    TranscriptionResult result;
    // Chunks start at 0, 480000, 960000 and so on, each up to 560000 samples long. For 1000000
    // samples, the second chunk covers [480000, 1000000) and the loop stops because 480000 +
    // 560000 ≥ 1000000.
    for (int64_t chunkStart = 0;; chunkStart += chunkHopSamples) {
        const int64_t length = std::min<int64_t>(config::maxSamples, total - chunkStart);
        const ChunkResult chunk =
            transcribeChunk(audio.subspan(static_cast<size_t>(chunkStart), static_cast<size_t>(length)), models,
                            language, maxNewTokens, repetitionPenalty, noRepeatNgram);
        // The first merge starts from an empty prefix, so no run can match and the first chunk's
        // ids are kept whole.
        result.tokenIds = mergeTokenStreams(result.tokenIds, chunk.ids, mergeWindowTokens, mergeMinMatch);
        result.encoderSeconds += chunk.encoderSeconds;
        result.decoderSeconds += chunk.decoderSeconds;
        if (chunkStart + config::maxSamples >= total) break;
    }
    // Text is converted once from the merged ids, so byte pieces that straddle a chunk seam decode
    // together.
    result.text = convertTokensToText(result.tokenIds, models.vocabulary);
    result.totalSeconds = platform::secondsSince(start);
    return result;
}

}  // namespace vokaline
