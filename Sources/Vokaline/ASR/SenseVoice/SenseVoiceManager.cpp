/*
 * Runs one SenseVoice transcription end to end. The preprocessor turns the audio into feature
 * frames, and the frames are zero-padded into a fixed bucket. The encoder gets the frames with the
 * frame count and the language and text-normalisation codes, and its CTC logits are decoded
 * greedily. Only the query positions and the real frames of the output are decoded; then "<|…|>"
 * tags are stripped and the text is trimmed. The models are shared and only read, so calls leave
 * the manager unchanged.
 */
#include "Vokaline/ASR/SenseVoice/SenseVoiceManager.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcOutputRows.h"
#include "Vokaline/ASR/Shared/StackedFeatureModels.h"
#include "Vokaline/Shared/AudioConverter.h"
#include "Vokaline/Shared/PieceText.h"

#include <algorithm>

namespace vokaline {

namespace {

using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
namespace features = stackedFeatures;

}  // namespace

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, int32_t language, int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

std::shared_ptr<SenseVoiceManager> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                           const DownloadProgressHandler& progressHandler) {
    // Reuses the folder when the precision's files are already there. load then reads from the
    // same folder with the same precision, so the encoder it opens is the one that was checked.
    const auto folder = SenseVoiceModels::download(precision, false, progressHandler);
    return std::make_shared<SenseVoiceManager>(SenseVoiceModels::load(folder, precision),
                                               SenseVoiceConfig::defaultLanguage, SenseVoiceConfig::defaultTextNorm);
}

std::string SenseVoiceManager::transcribe(const std::filesystem::path& audioFile) const {
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
    return transcribe(std::span<const float>(samples));
}

std::string SenseVoiceManager::transcribe(std::span<const float> audio) const {
    if (audio.size() < features::shortestAudioSamples) return "";
    const auto featureArray = features::runPreprocessor(*models_.preprocessor, audio, "SenseVoice");
    // Dimension 1 is the frame count; runPreprocessor has already ensured the output has at least
    // two dimensions.
    int64_t frames = featureArray->shape()[1];
    if (frames == 0) return "";
    if (frames > SenseVoiceConfig::maxFrames) {
        logger_.warning("Audio exceeds max length; truncating " + std::to_string(frames) + " → " +
                        std::to_string(SenseVoiceConfig::maxFrames) + " frames");
        frames = SenseVoiceConfig::maxFrames;
    }
    // After truncation frames is at most 1800, so the bucket always holds them, which
    // stackedSpeech needs.
    const int64_t bucket = SenseVoiceConfig::pickBucket(frames);
    const coreml::MLDictionaryFeatureProvider input(
        {{"speech", MLFeatureValue(features::stackedSpeech(*featureArray, frames, bucket, "SenseVoice"))},
         {"speech_lengths", MLFeatureValue(features::scalar(static_cast<int32_t>(frames)))},
         {"language", MLFeatureValue(features::scalar(language_))},
         {"textnorm", MLFeatureValue(features::scalar(textNorm_))}});
    const auto logits = features::floatLogits(features::output(*models_.encoder->prediction(input), "ctc_logits",
                                                               "SenseVoice encoder produced no `ctc_logits`"));
    if (logits->shape().size() != 3 || !CtcOutputRows::of(*logits))
        throw ASRError::processingFailed("SenseVoice encoder output `ctc_logits` is too small");
    // Only the query positions and the valid frames are read: a view over the
    // output's own memory, without copying it.
    const std::vector<int64_t>& shape = logits->shape();
    // Drops the encoder's outputs for the padded frames. With 300 frames in a 512 bucket, at most
    // 304 positions are read: the 4 query positions plus the 300 frames.
    const int64_t positions = std::min(shape[1], frames + SenseVoiceConfig::numQueryTokens);
    const MLMultiArray valid(logits->dataPointer(), {shape[0], positions, shape[2]}, logits->dataType(),
                             logits->strides());
    const std::string text = ctcGreedyDecode(valid, models_.vocabulary, SenseVoiceConfig::blankId);
    return std::string(trimmingSpacesAndTabs(removingTags(text)));
}

std::string SenseVoiceManager::removingTags(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        // Example: "<|en|><|NEUTRAL|>hi" gives "hi". An unclosed "<|en" is kept as it is, since no
        // "|>" follows it.
        if (text.substr(at, 2) == "<|") {
            const size_t bar = text.find('|', at + 2);
            if (bar != std::string_view::npos && bar + 1 < text.size() && text[bar + 1] == '>') {
                at = bar + 2;
                continue;
            }
        }
        kept += text[at++];
    }
    return kept;
}

}  // namespace vokaline
