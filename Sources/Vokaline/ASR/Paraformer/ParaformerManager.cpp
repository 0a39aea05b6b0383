/*
 * Runs Paraformer transcription end to end. Samples pass through the preprocessor and are stacked
 * into a bucket-sized encoder input. The encoder output feeds both the firing-weight model and
 * ParaformerCif, and the fired embeddings fill up to decoderMaxTokens decoder slots. The decoder
 * sees the encoder rows padded to decoderEncFrames, and decode takes one greedy id per slot and
 * joins vocabulary pieces. Each call works on locals and the shared models only.
 */
#include "Vokaline/ASR/Paraformer/ParaformerManager.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/ASR/Paraformer/ParaformerCif.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcOutputRows.h"
#include "Vokaline/ASR/Shared/StackedFeatureModels.h"
#include "Vokaline/Shared/AudioConverter.h"
#include "Vokaline/Shared/PieceText.h"

#include <algorithm>
#include <cstring>

namespace vokaline {

namespace {

using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
namespace features = stackedFeatures;

// The width of every encoder row and fired embedding laid out in this file.
constexpr int64_t D = ParaformerConfig::encoderDim;

// A zero [1, rows, D] array whose first rows are `values` (D each).
std::shared_ptr<MLMultiArray> rowsArray(int64_t rows, std::span<const float> values) {
    // Callers pass at most rows*D values; in transcribe the values are frames*D floats, with
    // frames capped at decoderEncFrames.
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, rows, D}, MLMultiArrayDataType::Float32);
    std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(float));
    return array;
}

std::string tooSmall(const std::string& model, const std::string& name) {
    return "Paraformer " + model + " output `" + name + "` is too small";
}

}  // namespace

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

std::shared_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision,
                                                           const DownloadProgressHandler& progressHandler) {
    // Force is off, so a folder already holding the precision's files is reused.
    const auto folder = ParaformerModels::download(precision, false, progressHandler);
    return std::make_shared<ParaformerManager>(ParaformerModels::load(folder, precision));
}

std::string ParaformerManager::transcribe(const std::filesystem::path& audioFile) const {
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
    return transcribe(std::span<const float>(samples));
}

std::string ParaformerManager::transcribe(std::span<const float> audio) const {
    // Audio shorter than the shared minimum returns the empty text before any model runs.
    if (audio.size() < features::shortestAudioSamples) return "";
    const auto featureArray = features::runPreprocessor(*models_.preprocessor, audio, "Paraformer");
    // The feature array's second dimension is the frame count.
    int64_t frames = featureArray->shape()[1];
    if (frames == 0) return "";
    // The decoder's enc input has exactly decoderEncFrames rows, so longer input is cut. For
    // example, 700 frames become 512, and the rest of the audio is not transcribed.
    if (frames > ParaformerConfig::decoderEncFrames) {
        logger_.warning("audio too long (" + std::to_string(frames) + " frames); truncating to " +
                        std::to_string(ParaformerConfig::decoderEncFrames));
        frames = ParaformerConfig::decoderEncFrames;
    }
    // The speech input is padded to the chosen bucket, while speech_lengths carries the real frame
    // count.
    const int64_t bucket = ParaformerConfig::pickEncoderBucket(frames);

    const coreml::MLDictionaryFeatureProvider encoderInput(
        {{"speech", MLFeatureValue(features::stackedSpeech(*featureArray, frames, bucket, "Paraformer"))},
         {"speech_lengths", MLFeatureValue(features::scalar(static_cast<int32_t>(frames)))}});
    const auto encOut = features::output(*models_.encoder->prediction(encoderInput), "enc_out",
                                         "Paraformer encoder produced no `enc_out`");

    // Only the first frames*D values are kept, one D-wide row per real frame; rows padded up to
    // the bucket are not read.
    const std::vector<float> rows = features::firstValues(*encOut, frames * D, tooSmall("encoder", "enc_out"));

    // The weight model receives the full encoder output, but only its first frames weights are
    // read, matching the kept rows.
    const coreml::MLDictionaryFeatureProvider alphasInput({{"enc_out", MLFeatureValue(encOut)}});
    const auto alphasArray = features::output(*models_.cifAlphas->prediction(alphasInput), "alphas",
                                              "Paraformer CifAlphas produced no `alphas`");
    const std::vector<float> alphas = features::firstValues(*alphasArray, frames, tooSmall("CifAlphas", "alphas"));

    // CIF can fire any number of embeddings; counts above decoderMaxTokens are cut to that limit,
    // and zero means there is nothing to decode.
    std::vector<std::vector<float>> fired = ParaformerCif::integrateAndFire(rows, D, alphas);
    const auto tokenCount = std::min<int64_t>(static_cast<int64_t>(fired.size()), ParaformerConfig::decoderMaxTokens);
    if (tokenCount == 0) return "";

    // Only the first tokenCount slots are written below; tn tells the decoder how many are filled.
    auto embeddings = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, ParaformerConfig::decoderMaxTokens, D},
                                                     MLMultiArrayDataType::Float32);
    auto* slots = static_cast<float*>(embeddings->dataPointer());
    for (int64_t k = 0; k < tokenCount; ++k) {
        const auto& embedding = fired[static_cast<size_t>(k)];
        // The min caps each copy at one slot's width.
        std::copy_n(embedding.begin(), std::min<size_t>(embedding.size(), D), slots + k * D);
    }
    // enc is always decoderEncFrames rows, built by rowsArray from the real rows, with elen giving
    // the real count.
    const coreml::MLDictionaryFeatureProvider decoderInput(
        {{"enc", MLFeatureValue(rowsArray(ParaformerConfig::decoderEncFrames, rows))},
         {"elen", MLFeatureValue(features::scalar(static_cast<int32_t>(frames)))},
         {"ac", MLFeatureValue(embeddings)},
         {"tn", MLFeatureValue(features::scalar(static_cast<int32_t>(tokenCount)))}});
    const auto logits = features::floatLogits(features::output(*models_.decoder->prediction(decoderInput), "logits",
                                                               "Paraformer decoder produced no `logits`"));
    return decode(*logits, tokenCount);
}

// Makes a greedy pick per slot. For each of the first tokenCount logits rows, it takes the id
// bestIndex chooses and skips blank, start and end ids. Ids missing from the vocabulary are
// skipped too, and the remaining pieces are joined and passed to textFromJoinedPieces.
std::string ParaformerManager::decode(const MLMultiArray& logits, int64_t tokenCount) const {
    auto rows = CtcOutputRows::of(logits);
    // A logits array that is not three-dimensional, or has fewer rows than filled slots, is
    // reported as too small instead of being read out of range.
    if (!rows || logits.shape().size() != 3 || rows->frames() < tokenCount)
        throw ASRError::processingFailed(tooSmall("decoder", "logits"));
    std::string joined;
    for (int64_t k = 0; k < tokenCount; ++k) {
        const int64_t id = bestIndex(rows->row(k), rows->tokens());
        if (id == ParaformerConfig::blankId || id == ParaformerConfig::sosId || id == ParaformerConfig::eosId) continue;
        if (const auto piece = models_.vocabulary.find(id); piece != models_.vocabulary.end()) joined += piece->second;
    }
    return textFromJoinedPieces(joined);
}

}  // namespace vokaline
