/*
 * Runs one window through the public export. The log-mel features are computed in code rather than
 * by a preprocessor model and passed, with their valid frame count, to the encoder graph. The
 * encoder frames are then decoded by the fused TDT decoder. Cancellation is checked before
 * computing the features and again before the encoder prediction.
 */
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/ASR/Parakeet/Export/FusedTdtDecoder.h"
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportFeatures.h"
#include "Vokaline/Shared/Cancellation.h"

#include <cmath>
#include <cstring>

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

AsrManager::WindowResult AsrManager::executeExportInference(std::span<const float> samples,
                                                            const WindowOptions& options, TdtDecoderState& decoderState,
                                                            const ParakeetExportModels& models, std::stop_token stop) {
    const int validSamples = options.originalLength.value_or(static_cast<int>(samples.size()));
    throwIfCancelled(stop);
    // A negative originalLength is clamped to zero for feature computation only; the frame
    // estimate below uses the unclamped value.
    const ParakeetExportFeatures features =
        computeParakeetExportFeatures(samples, static_cast<size_t>(std::max(validSamples, 0)));
    auto signal = std::make_shared<MLMultiArray>(
        std::vector<int64_t>{1, ParakeetExportFeatures::featureCount, features.frameCount},
        MLMultiArrayDataType::Float32);
    std::memcpy(signal->dataPointer(), features.values.data(), features.values.size() * sizeof(float));
    auto length = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
    // The encoder receives the valid frame count rather than the padded frameCount.
    length->setValue(int64_t{0}, static_cast<double>(features.validFrameCount));

    throwIfCancelled(stop);
    const auto output = models.encoder->prediction(
        *createFeatureProvider({{"audio_signal", signal}, {"length", length}}), predictionOptions_);
    const auto frames = extractFeatureValue(*output, "encoder", "Invalid encoder output");
    models.checkEncoderOutput(*frames);
    const auto encoded = extractFeatureValue(*output, "encoder_length", "Invalid encoder output length");
    if (encoded->count() < 1) throw ASRError::processingFailed("Invalid encoder output length");
    // The first element is read as a double and truncated to int.
    const int encoderSequenceLength = static_cast<int>(encoded->value(int64_t{0}));

    TdtWindow window;
    window.encoderOutput = frames;
    window.encoderSequenceLength = encoderSequenceLength;
    // Example: 20000 valid samples give ceil(20000 / 1280) = 16 frames.
    window.actualAudioFrames = options.actualAudioFrames.value_or(
        static_cast<int>(std::ceil(static_cast<double>(validSamples) / ASRConstants::samplesPerEncoderFrame)));
    window.contextFrameAdjustment = options.contextFrameAdjustment;
    window.isLastChunk = options.isLastChunk;
    window.globalFrameOffset = options.globalFrameOffset;
    window.language = options.language;
    // The window holds only a raw pointer, so sharedVocabulary keeps the map alive until decoding
    // returns.
    const auto sharedVocabulary = vocabulary();
    window.vocabulary = sharedVocabulary.get();
    window.emitTokensAfterGlobalFrame = options.emitTokensAfterGlobalFrame;
    window.initialTimeIndexOverride = options.initialTimeIndexOverride;
    // A fresh decoder is built for each window; decoderState carries whatever continues between
    // windows.
    FusedTdtDecoder decoder(AppLogger("TDT"), fusedDecodingConfig(config_, models));
    return {decoder.decodeWithTimings(window, models, decoderState, std::move(stop)), encoderSequenceLength};
}

}  // namespace vokaline
