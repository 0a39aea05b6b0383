// The keyword spotter's model runs: 15 s inputs through the mel-spectrogram
// front end and the encoder, and longer audio in overlapping chunks.
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/ONNX/Float16.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcLogProbs.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace vokaline {

using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

// A model's count as a whole number that fits the encoder's 32-bit input
// (truncated toward zero; NaN reads as 0, so it is refused as a count).
int64_t countFrom(double value) {
    // NaN becomes 0, so makeEncoderInput's length check refuses it. Other values are clamped to
    // the int32 range and truncated: 1e12 becomes 2147483647 and 12.9 becomes 12.
    if (std::isnan(value)) return 0;
    const double clamped = std::clamp(value, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                      static_cast<double>(std::numeric_limits<int32_t>::max()));
    return static_cast<int64_t>(clamped);
}

}  // namespace

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeWithStagedModels(
    std::span<const float> audioSamples) const {
    // The array always holds maxModelSamples_ values; sampleCount is how many of them are real
    // audio.
    auto [audio, sampleCount] = prepareAudioArray(audioSamples);
    const auto melOutput = models_.melSpectrogram->prediction(*makeAudioFeatureProvider(audio, sampleCount),
                                                              coreml::MLPredictionOptions{});
    // Without mel features the encoder cannot run, so this fails before the encoder is called.
    const auto features = multiArrayOutput(*melOutput, "melspectrogram_features");
    if (!features) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");

    // The mel_length output sets the length when the front end provides it; otherwise the last
    // feature dimension does. A rank-4 feature array overrides both with its dimension 2, so shape
    // [a, b, c, d] gives c.
    std::optional<int64_t> melLength;
    const auto lengthArray = multiArrayOutput(*melOutput, "mel_length");
    const std::vector<int64_t>& featureShape = features->shape();
    if (lengthArray && lengthArray->count() > 0)
        melLength = countFrom(lengthArray->value(int64_t{0}));
    else if (!featureShape.empty())
        melLength = featureShape.back();
    if (featureShape.size() == 4) melLength = featureShape[2];

    const auto encoderOutput =
        models_.encoder->prediction(*makeEncoderInput(features, melLength), coreml::MLPredictionOptions{});
    // The raw head output is preferred when the encoder gives both.
    auto head = multiArrayOutput(*encoderOutput, "ctc_head_raw_output");
    if (!head) head = multiArrayOutput(*encoderOutput, "ctc_head_output");
    if (!head)
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");

    CtcLogProbResult result;
    result.logProbs = makeLogProbs(*head);
    // Trimming happens before frames are counted, so totalFrames and frameDuration describe the
    // trimmed matrix.
    trimCtcLogProbs(result.logProbs, sampleCount, maxModelSamples_);
    result.totalFrames = static_cast<int64_t>(result.logProbs.size());
    // Frame duration spreads the real samples over the frames: 160000 samples over 125 frames at
    // 16000 Hz give 0.08 s. With no frames it is 0.
    result.frameDuration = result.totalFrames > 0
                               ? static_cast<double>(sampleCount) / static_cast<double>(result.totalFrames) /
                                     static_cast<double>(sampleRate_)
                               : 0.0;
    result.audioSamplesUsed = sampleCount;
    return result;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(
    std::span<const float> audioSamples) const {
    const auto total = static_cast<int64_t>(audioSamples.size());
    // Consecutive chunks start stride samples apart and so share chunkOverlapSamples_ samples.
    // With the defaults, the stride is 240000 - 32000 = 208000.
    const int64_t stride = maxModelSamples_ - chunkOverlapSamples_;
    std::vector<std::vector<float>> merged;
    double firstFrameDuration = 0;
    int64_t overlapFrames = 0;
    bool firstChunk = true;
    // Every chunk runs even when the first gave no frames, so that a later
    // chunk's failure is reported all the same.
    for (int64_t start = 0;;) {
        const int64_t end = std::min(total, start + maxModelSamples_);
        CtcLogProbResult chunk =
            computeWithStagedModels(audioSamples.subspan(static_cast<size_t>(start), static_cast<size_t>(end - start)));
        if (firstChunk) {
            firstChunk = false;
            firstFrameDuration = chunk.frameDuration;
            merged = std::move(chunk.logProbs);
            if (firstFrameDuration > 0) {
                const double overlapSeconds =
                    static_cast<double>(chunkOverlapSamples_) / static_cast<double>(sampleRate_);
                // The overlap measured in frames of the first chunk: 2 s at 0.08 s per frame gives
                // 25 frames.
                const double frames = std::floor(overlapSeconds / firstFrameDuration);
                // Values too large for int64 saturate instead of overflowing in the conversion.
                overlapFrames = frames >= 9.0e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(frames);
            }
        } else if (firstFrameDuration > 0) {
            appendCtcChunk(merged, std::move(chunk.logProbs), overlapFrames);
        }
        // Stops once this chunk reached the end of the audio or the next chunk would start at or
        // past it. For 450000 samples the chunks are [0, 240000), [208000, 448000) and [416000,
        // 450000).
        if (start + maxModelSamples_ >= total || start + stride >= total) break;
        start += stride;
    }
    // The negated comparison also treats a NaN duration as no frames.
    if (!(firstFrameDuration > 0)) return {};
    CtcLogProbResult result;
    result.totalFrames = static_cast<int64_t>(merged.size());
    result.logProbs = std::move(merged);
    // The merged matrix is timed with the first chunk's frame duration.
    result.frameDuration = firstFrameDuration;
    result.audioSamplesUsed = total;
    return result;
}

std::pair<std::shared_ptr<MLMultiArray>, int64_t> CtcKeywordSpotter::prepareAudioArray(
    std::span<const float> audioSamples) const {
    // At most maxModelSamples_ samples are copied; longer spans are cut off.
    const int64_t count = std::min(static_cast<int64_t>(audioSamples.size()), maxModelSamples_);
    size_t rank = 1;
    MLMultiArrayDataType type = MLMultiArrayDataType::Float32;
    const auto& inputs = models_.melSpectrogram->modelDescription().inputDescriptionsByName;
    // The model's declared audio input decides the array. Rank 2 gives shape [1, maxModelSamples_]
    // and any other rank a flat array. A Float16 input gets converted samples.
    if (const auto audio = inputs.find("audio"); audio != inputs.end() && audio->second.multiArrayConstraint) {
        rank = audio->second.multiArrayConstraint->shape.size();
        if (audio->second.multiArrayConstraint->dataType == MLMultiArrayDataType::Float16)
            type = MLMultiArrayDataType::Float16;
    }
    const std::vector<int64_t> shape =
        rank == 2 ? std::vector<int64_t>{1, maxModelSamples_} : std::vector<int64_t>{maxModelSamples_};
    // A new array, contiguous and zero-filled: everything past the real
    // samples is silence, never what an earlier call left there.
    auto array = std::make_shared<MLMultiArray>(shape, type);
    if (type == MLMultiArrayDataType::Float16)
        onnxgraph::floatToHalf(audioSamples.data(), static_cast<uint16_t*>(array->dataPointer()),
                               static_cast<size_t>(count));
    else
        std::memcpy(array->dataPointer(), audioSamples.data(), static_cast<size_t>(count) * sizeof(float));
    // The real sample count goes back to the caller, which passes it on as the audio_length input.
    return {std::move(array), count};
}

std::shared_ptr<coreml::MLFeatureProvider> CtcKeywordSpotter::makeAudioFeatureProvider(
    std::shared_ptr<MLMultiArray> array, int64_t length) const {
    auto audioLength = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
    // audio_length is a one-element Int32 array holding the real sample count, not the padded
    // size.
    audioLength->setValue(int64_t{0}, static_cast<double>(length));
    std::map<std::string, MLFeatureValue> inputs;
    inputs.emplace("audio", MLFeatureValue(std::move(array)));
    inputs.emplace("audio_length", MLFeatureValue(std::move(audioLength)));
    return std::make_shared<coreml::MLDictionaryFeatureProvider>(std::move(inputs));
}

std::shared_ptr<coreml::MLFeatureProvider> CtcKeywordSpotter::makeEncoderInput(
    std::shared_ptr<MLMultiArray> melFeatures, std::optional<int64_t> melLength) const {
    // A length that is still unknown falls back to the last dimension of the features.
    if (!melLength && !melFeatures->shape().empty()) melLength = melFeatures->shape().back();
    if (!melLength || *melLength < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");
    auto length = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
    // countFrom keeps the value within what the Int32 array can hold.
    length->setValue(int64_t{0}, static_cast<double>(countFrom(static_cast<double>(*melLength))));
    std::map<std::string, MLFeatureValue> inputs;
    inputs.emplace("melspectrogram_features", MLFeatureValue(std::move(melFeatures)));
    inputs.emplace("mel_length", MLFeatureValue(std::move(length)));
    // The flag input is optional to the spotter: when its array cannot be
    // made, the encoder runs without it.
    try {
        auto one = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, 1}, MLMultiArrayDataType::Float16);
        one->setValue(int64_t{0}, 1.0);
        inputs.emplace("input_1", MLFeatureValue(std::move(one)));
    } catch (const std::exception&) {}
    return std::make_shared<coreml::MLDictionaryFeatureProvider>(std::move(inputs));
}

std::vector<std::vector<float>> CtcKeywordSpotter::makeLogProbs(const MLMultiArray& output) const {
    // Uses the spotter's own blank id, temperature and blank bias.
    return ctcHeadLogProbs(output, blankId_, temperature_, blankBias_);
}

}  // namespace vokaline
