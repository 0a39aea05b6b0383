/*
 * Runs one model window through the compiled bundles, or hands it to the export path when an
 * export is installed. The bundle path runs the preprocessor, then an optional separate encoder.
 * That encoder's inputs come from the preprocessor output, falling back to the original input. The
 * result is decoded with TdtDecoderV3, configured per model version. Each stage fetches its model
 * through the locked accessors as it starts, so a model removed meanwhile makes that stage fail
 * with notInitialized. frameAlignedAudio pads short audio to whole encoder frames.
 */
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/Shared/Cancellation.h"
#include "Vokaline/Shared/MLArrayCache.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace vokaline {

using coreml::MLMultiArray;

namespace {

// Joins the names with commas in the set's sorted order; an empty set gives an empty string.
std::string joinedNames(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// Hands the borrowed window array back to the shared cache on every path.
class BorrowedArray {
public:
    explicit BorrowedArray(std::shared_ptr<MLMultiArray> array) : array_(std::move(array)) {}
    // Returning the array in the destructor hands it back to the cache even when a later stage
    // throws.
    ~BorrowedArray() { sharedMLArrayCache().returnArray(array_); }
    BorrowedArray(const BorrowedArray&) = delete;
    BorrowedArray& operator=(const BorrowedArray&) = delete;

private:
    std::shared_ptr<MLMultiArray> array_;
};

}  // namespace

AsrManager::WindowResult AsrManager::executeMLInferenceWithTimings(std::span<const float> samples,
                                                                   const WindowOptions& options,
                                                                   TdtDecoderState& decoderState,
                                                                   std::stop_token stop) {
    if (const auto exported = exportModels())
        return executeExportInference(samples, options, decoderState, *exported, std::move(stop));
    const auto input = preparePreprocessorInput(samples, options.originalLength);
    // Wraps the cache-backed signal so it goes back to the cache when this function exits, whether
    // by return or by exception.
    const BorrowedArray borrowed(input->featureValue("audio_signal")->multiArrayValue());

    const auto preprocessor = preprocessorModel();
    if (!preprocessor) throw ASRError::notInitialized();
    throwIfCancelled(stop);
    // With no separate encoder, this preprocessor output must itself carry "encoder" and
    // "encoder_length".
    std::shared_ptr<coreml::MLFeatureProvider> encoderOutput = preprocessor->prediction(*input, predictionOptions_);

    // A missing encoder is not an error here; the preprocessor output then serves as the encoder
    // output.
    if (const auto encoder = encoderModel()) {
        const auto encoderInput = prepareEncoderInput(*encoder, encoderOutput, *input);
        throwIfCancelled(stop);
        encoderOutput = encoder->prediction(*encoderInput, predictionOptions_);
    }
    const auto frames = extractFeatureValue(*encoderOutput, "encoder", "Invalid encoder output");
    const auto length = extractFeatureValue(*encoderOutput, "encoder_length", "Invalid encoder output length");
    if (length->count() < 1) throw ASRError::processingFailed("Invalid encoder output length");
    const int encoderSequenceLength = static_cast<int>(length->value(int64_t{0}));

    const int validSamples = options.originalLength.value_or(static_cast<int>(samples.size()));
    // Same default as the export path: 20000 valid samples give 16 frames.
    const int validFrames = options.actualAudioFrames.value_or(
        static_cast<int>(std::ceil(static_cast<double>(validSamples) / ASRConstants::samplesPerEncoderFrame)));
    return {tdtDecodeWithTimings(frames, encoderSequenceLength, validFrames, decoderState, options, stop),
            encoderSequenceLength};
}

TdtHypothesis AsrManager::tdtDecodeWithTimings(const std::shared_ptr<MLMultiArray>& encoderOutput,
                                               int encoderSequenceLength, int actualAudioFrames,
                                               TdtDecoderState& decoderState, const WindowOptions& options,
                                               std::stop_token stop) {
    // The model set, decoder and joint are each fetched once. If any is missing, for example after
    // cleanup, this stage throws notInitialized.
    const auto models = asrModels();
    const auto decoder = decoderModel();
    const auto joint = jointModel();
    if (!models || !decoder || !joint) throw ASRError::notInitialized();
    const AsrModelVersion version = models->version;

    // The configuration is copied so the version's blank id and encoder hidden size apply to this
    // window only.
    ASRConfig decoding = config_;
    decoding.tdtConfig.blankId = blankId(version);
    decoding.encoderHiddenSize = encoderHiddenSize(version);

    TdtWindow window;
    window.encoderOutput = encoderOutput;
    window.encoderSequenceLength = encoderSequenceLength;
    window.actualAudioFrames = actualAudioFrames;
    window.contextFrameAdjustment = options.contextFrameAdjustment;
    window.isLastChunk = options.isLastChunk;
    window.globalFrameOffset = options.globalFrameOffset;
    const auto sharedVocabulary = vocabulary();
    // Only v3 receives the language, vocabulary, emit-after frame and initial time override; the
    // other versions decode without them.
    switch (version) {
        case AsrModelVersion::v3:
            window.language = options.language;
            window.vocabulary = sharedVocabulary.get();
            window.emitTokensAfterGlobalFrame = options.emitTokensAfterGlobalFrame;
            window.initialTimeIndexOverride = options.initialTimeIndexOverride;
            break;
        case AsrModelVersion::v2:
        case AsrModelVersion::tdtCtc110m:
            if (options.language)
                logger_.debug(
                    "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded "
                    "model is " +
                    caseName(version) + ".");
            // v2 and tdtCtc110m use the configuration as TdtDecoderV2 adjusts it, but are still
            // decoded by TdtDecoderV3 below.
            decoding = TdtDecoderV2(decoding).config();
            break;
        case AsrModelVersion::tdtJa:
            if (options.language)
                logger_.debug(
                    "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports "
                    "Latin/Cyrillic only; Japanese output is always kept.");
            break;
    }
    TdtDecoderV3 decoderV3(AppLogger("TDT"), decoding);
    return decoderV3.decodeWithTimings(window, *decoder, *joint, decoderState, std::move(stop));
}

std::shared_ptr<coreml::MLFeatureProvider> AsrManager::prepareEncoderInput(
    const coreml::MLModel& encoder, const std::shared_ptr<coreml::MLFeatureProvider>& preprocessorOutput,
    const coreml::MLFeatureProvider& originalInput) {
    const auto& names = encoder.modelDescription().inputNames;
    // When every encoder input is already in the preprocessor output, that provider is passed
    // through unchanged.
    if (std::all_of(names.begin(), names.end(),
                    [&](const std::string& name) { return preprocessorOutput->featureValue(name).has_value(); }))
        return preprocessorOutput;
    std::map<std::string, coreml::MLFeatureValue> features;
    for (const auto& name : names) {
        auto value = preprocessorOutput->featureValue(name);
        // Each input is looked up in the preprocessor output first, then in the original
        // preprocessor input. An input missing from both throws an error that lists the names each
        // provider offers.
        if (!value) value = originalInput.featureValue(name);
        if (!value)
            throw ASRError::processingFailed("Missing required encoder input: " + name +
                                             ". Available inputs: " + joinedNames(preprocessorOutput->featureNames()) +
                                             ", " + "fallback inputs: " + joinedNames(originalInput.featureNames()));
        features.emplace(name, *value);
    }
    return std::make_shared<coreml::MLDictionaryFeatureProvider>(std::move(features));
}

std::pair<std::vector<float>, int> AsrManager::frameAlignedAudio(std::vector<float> samples, bool allowAlignment) {
    const auto count = static_cast<int64_t>(samples.size());
    constexpr int64_t frame = ASRConstants::samplesPerEncoderFrame;
    // Example: 2000 samples span ceil(2000 / 1280) = 2 frames and are zero-padded to 2560. An
    // exact multiple such as 2560, 188 or more frames, or alignment not being allowed leaves the
    // samples as they are. The returned length is always the final size.
    const int64_t frames = (count + frame - 1) / frame;
    if (allowAlignment && count % frame != 0 && frames < 188) samples.resize(static_cast<size_t>(frames * frame), 0.0f);
    const auto length = static_cast<int>(samples.size());
    return {std::move(samples), length};
}

}  // namespace vokaline
