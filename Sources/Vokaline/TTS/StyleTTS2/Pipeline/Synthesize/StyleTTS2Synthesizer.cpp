/*
 * Runs one synthesis as a fixed chain of model calls. Each stage builds its inputs from the flat
 * float vectors that earlier stages left, and it takes its model from the store only when it
 * starts. Token ids are checked and padded to the BERT length, and the text, BERT, reference and
 * sampler outputs yield per-token features and two styles. The duration logits become whole frame
 * counts, and the alignment matrix spreads per-token features over frames for the
 * F0/energy/harmonic model and the decoder halves. For a model with several outputs, the sorted
 * order of its output names decides which output is which.
 */
#include "Vokaline/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Error.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <string>

namespace vokaline {

namespace {

namespace constants = StyleTTS2Constants;
using Array = std::shared_ptr<coreml::MLMultiArray>;
using Inputs = std::map<std::string, coreml::MLFeatureValue>;
using Floats = std::vector<float>;

constexpr int melBands = 80;
// x_pre must have this many channels over 2 × frames, and it is passed back in at that shape.
constexpr int decoderChannels = 512;
// Rows of the sampler's noises_aux, each styleDim values long.
constexpr int auxiliaryNoiseRows = 4;
// Ten minutes of speech at 300 samples a frame and 24 kHz.
constexpr std::int64_t maximumTotalFrames = 48000;

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::string valuesText(size_t count) { return std::to_string(count) + " values"; }

// Any exception from the prediction becomes inferenceFailed with the stage name. Errors from
// fetching a model happen outside this wrapper and pass through unchanged.
std::shared_ptr<coreml::MLFeatureProvider> predict(const coreml::MLModel& model, Inputs inputs,
                                                   const std::string& stage) {
    try {
        return model.prediction(coreml::MLDictionaryFeatureProvider(std::move(inputs)));
    } catch (...) {
        throw StyleTTS2Error::inferenceFailed(stage, describe(std::current_exception()));
    }
}

// The one output the model declares.
Array singleOutput(const coreml::MLModel& model, const coreml::MLFeatureProvider& result, const std::string& stage) {
    // Takes the first declared output name. An empty name list, a missing value or a value without
    // a multi-array all give inferenceFailed.
    const std::vector<std::string>& names = model.modelDescription().outputNames;
    const auto value = names.empty() ? std::nullopt : result.featureValue(names.front());
    if (!value || !value->multiArrayValue()) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
    return value->multiArrayValue();
}

// Every output in ascending code-point order of its name.
std::vector<Array> sortedOutputs(const coreml::MLModel& model, const coreml::MLFeatureProvider& result,
                                 const std::string& stage, size_t expected) {
    // The names are copied so that sorting leaves the model description alone. The count is
    // checked before sorting, and callers pick outputs by their position in this order.
    std::vector<std::string> names = model.modelDescription().outputNames;
    if (names.size() != expected)
        throw StyleTTS2Error::inferenceFailed(
            stage, "expected " + std::to_string(expected) + " outputs, got " + std::to_string(names.size()));
    std::sort(names.begin(), names.end());
    std::vector<Array> arrays;
    for (const std::string& name : names) {
        const auto value = result.featureValue(name);
        if (!value || !value->multiArrayValue())
            throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
        arrays.push_back(value->multiArrayValue());
    }
    return arrays;
}

// Requires exactly styleDim values, whatever the shape.
Floats styleOf(const coreml::MLMultiArray& array, const std::string& stage) {
    Floats style = StyleTTS2MultiArray::extractFloats(array);
    if (style.size() != static_cast<size_t>(constants::styleDim))
        throw StyleTTS2Error::invalidTensorShape(stage, std::to_string(constants::styleDim) + " values",
                                                 valuesText(style.size()));
    return style;
}

// Values of a rows × realN (or realN × columns) feature: a non-zero multiple of realN.
Floats featuresOf(const coreml::MLMultiArray& array, int realN, const std::string& stage) {
    // realN is at least 1 wherever this runs, so the modulo is defined; an empty array is refused
    // as well.
    Floats values = StyleTTS2MultiArray::extractFloats(array);
    if (values.empty() || values.size() % static_cast<size_t>(realN) != 0)
        throw StyleTTS2Error::invalidTensorShape(stage, "a multiple of " + std::to_string(realN) + " values",
                                                 valuesText(values.size()));
    return values;
}

// Runs before any model, so bad input costs no inference.
void checkInputs(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel, int frames) {
    const auto count = static_cast<std::int64_t>(tokenIds.size());
    if (count == 0) throw StyleTTS2Error::invalidTensorShape("tokens", "[1, 1...256]", "[1, 0]");
    if (count > constants::bucketTokenSizes.back()) throw StyleTTS2Error::noBucketAvailable(count);
    // Each id must lie in 0 … vocabularySize − 1; the error names the first bad id and its index.
    for (std::int64_t i = 0; i < count; ++i)
        if (tokenIds[i] < 0 || tokenIds[i] >= StyleTTS2TextCleaner::vocabularySize)
            throw StyleTTS2Error::invalidTensorShape(
                "tokens", "ids in 0..." + std::to_string(StyleTTS2TextCleaner::vocabularySize - 1),
                std::to_string(tokenIds[i]) + " at index " + std::to_string(i));
    // frames < 1 is tested first, so a negative frame count is never cast to size_t.
    if (frames < 1 || referenceMel.size() != static_cast<size_t>(frames) * melBands)
        throw StyleTTS2Error::invalidTensorShape("mel", "[1, 1, 80, " + std::to_string(frames) + "]",
                                                 valuesText(referenceMel.size()));
}

// Inputs of up to defaultBertTokens ids use that length, and longer ones use the first entry of
// bucketTokenSizes that holds them. checkInputs has already refused counts above the last entry.
int paddedLength(int realN) {
    if (realN <= constants::defaultBertTokens) return constants::defaultBertTokens;
    for (const int bucket : constants::bucketTokenSizes)
        if (bucket >= realN) return bucket;
    throw StyleTTS2Error::noBucketAvailable(realN);
}

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store) : store_(std::move(store)) {}

std::vector<float> StyleTTS2Synthesizer::synthesize(std::span<const std::int32_t> tokenIds,
                                                    std::span<const float> referenceMel, int referenceMelFrames,
                                                    float alpha, float beta, std::uint64_t noiseSeed) const {
    checkInputs(tokenIds, referenceMel, referenceMelFrames);
    // realN is at most the last bucket, so the int cast is exact.
    const int realN = static_cast<int>(tokenIds.size());
    const int paddedT = paddedLength(realN);
    const std::vector<std::int32_t> ids(tokenIds.begin(), tokenIds.end());

    // a. Text encoder.
    Floats tEn;
    {
        const auto model = store_->textEncoder();
        // input_lengths is the single value realN, and text_mask is realN zeros.
        const auto result = predict(*model,
                                    {{"tokens", StyleTTS2MultiArray::makeInt32(ids, {1, realN})},
                                     {"input_lengths", StyleTTS2MultiArray::makeInt32(std::vector{realN}, {1})},
                                     {"text_mask", StyleTTS2MultiArray::makeFloat32(Floats(realN, 0.0f), {1, realN})}},
                                    "text_encoder");
        tEn = featuresOf(*singleOutput(*model, *result, "text_encoder"), realN, "text_encoder");
    }
    // This division is exact, because featuresOf guarantees a multiple of realN.
    const int textChannels = static_cast<int>(tEn.size() / realN);

    // b. BERT at the padded length.
    Floats bertDur;
    Floats dEn;
    int dEnChannels = 0;
    {
        // Example: 40 ids padded to 57 leave positions 40–56 as id 0, and the mask is 1 only at
        // positions 0–39.
        std::vector<std::int32_t> padded(paddedT, 0);
        std::copy(ids.begin(), ids.end(), padded.begin());
        std::vector<std::int32_t> mask(paddedT, 0);
        std::fill(mask.begin(), mask.begin() + realN, 1);
        // The BERT and sampler models are picked by realN, not by paddedT.
        const auto model = store_->bertModel(realN);
        const auto result = predict(*model,
                                    {{"tokens", StyleTTS2MultiArray::makeInt32(padded, {1, paddedT})},
                                     {"attention_mask", StyleTTS2MultiArray::makeInt32(mask, {1, paddedT})}},
                                    "bert");
        // In sorted name order, output 0 becomes the sampler's embedding input and output 1
        // becomes d_en.
        const auto outputs = sortedOutputs(*model, *result, "bert", 2);
        bertDur = StyleTTS2MultiArray::extractFloats(*outputs[0]);
        // A multiple of paddedT lets the sampler take it as [1, paddedT, channels] below.
        if (bertDur.size() % static_cast<size_t>(paddedT) != 0)
            throw StyleTTS2Error::invalidTensorShape("bert", "a multiple of " + std::to_string(paddedT) + " values",
                                                     valuesText(bertDur.size()));
        const std::vector<std::int64_t> shape = outputs[1]->shape();
        // Checks only the rank, a first dimension of at least 1 and paddedT columns; the channel
        // count comes from shape[1].
        if (shape.size() != 3 || shape[0] < 1 || shape[2] != paddedT)
            throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(paddedT) + "]",
                                                     shapeText(shape));
        dEnChannels = static_cast<int>(shape[1]);
        const Floats full = StyleTTS2MultiArray::extractFloats(*outputs[1]);
        // Each channel row is cut from paddedT columns to its first realN, which drops the padded
        // positions: with 57 and 40, columns 40–56 of every row are skipped.
        dEn.resize(static_cast<size_t>(dEnChannels) * realN);
        for (int c = 0; c < dEnChannels; ++c)
            std::copy_n(full.begin() + static_cast<std::ptrdiff_t>(c) * paddedT, realN,
                        dEn.begin() + static_cast<std::ptrdiff_t>(c) * realN);
    }

    // c. Reference encoder.
    Floats refS;
    {
        const auto model = store_->refEncoder();
        const std::vector<float> mel(referenceMel.begin(), referenceMel.end());
        const auto result =
            predict(*model, {{"mel", StyleTTS2MultiArray::makeFloat32(mel, {1, 1, melBands, referenceMelFrames})}},
                    "ref_encoder");
        refS = styleOf(*singleOutput(*model, *result, "ref_encoder"), "ref_encoder");
    }

    // d. Diffusion sampler with this call's noise.
    Floats sPred;
    {
        // A fresh source per call makes equal seeds give equal noise. noise_init takes the first
        // styleDim values and noises_aux the next 4 × styleDim, so swapping the two draws changes
        // the result.
        StyleTTS2NoiseSource noise(noiseSeed);
        const Floats noiseInit = noise.nextGaussianArray(constants::styleDim);
        const Floats noisesAux = noise.nextGaussianArray(auxiliaryNoiseRows * constants::styleDim);
        // This division is exact, because bertDur was checked to be a multiple of paddedT.
        const int bertChannels = static_cast<int>(bertDur.size() / paddedT);
        const auto model = store_->samplerModel(realN);
        const auto result =
            predict(*model,
                    {{"noise_init", StyleTTS2MultiArray::makeFloat32(noiseInit, {1, 1, constants::styleDim})},
                     {"noises_aux",
                      StyleTTS2MultiArray::makeFloat32(noisesAux, {auxiliaryNoiseRows, 1, 1, constants::styleDim})},
                     {"embedding", StyleTTS2MultiArray::makeFloat32(bertDur, {1, paddedT, bertChannels})},
                     {"features", StyleTTS2MultiArray::makeFloat32(refS, {1, constants::styleDim})}},
                    "fused_diffusion_sampler");
        // The predicted style must also hold styleDim values, as blendStyle requires.
        sPred = styleOf(*singleOutput(*model, *result, "fused_diffusion_sampler"), "fused_diffusion_sampler");
    }

    // e. The blended styles.
    const StyleTTS2GlueOps::BlendedStyle style = StyleTTS2GlueOps::blendStyle(sPred, refS, alpha, beta);
    // s128 feeds the duration predictor and the F0 model, and ref128 feeds both decoder halves,
    // each as [1, refSplit].
    const auto styleArray = [](const Floats& half) {
        return StyleTTS2MultiArray::makeFloat32(half, {1, constants::refSplit});
    };

    // f. Duration predictor.
    Floats d;
    Array logits;
    {
        const auto model = store_->durationPredictor();
        // d_en holds only the real tokens, as [1, dEnChannels, realN].
        const auto result = predict(*model,
                                    {{"d_en", StyleTTS2MultiArray::makeFloat32(dEn, {1, dEnChannels, realN})},
                                     {"s", styleArray(style.s128)},
                                     {"text_mask", StyleTTS2MultiArray::makeFloat32(Floats(realN, 0.0f), {1, realN})}},
                                    "duration_predictor");
        // In sorted name order, output 0 is the per-token features d and output 1 is the duration
        // logits.
        const auto outputs = sortedOutputs(*model, *result, "duration_predictor", 2);
        d = featuresOf(*outputs[0], realN, "duration_predictor");
        logits = outputs[1];
    }
    const int prosodyChannels = static_cast<int>(d.size() / realN);

    // g. Durations, alignment, the aligned features and their one-frame shift.
    const std::vector<std::int64_t> durations = StyleTTS2GlueOps::roundDurations(*logits);
    // Every duration is at least 1, so the total is at least realN. The cap below is checked
    // before the alignment matrix of realN × total floats is allocated.
    const std::int64_t total = std::accumulate(durations.begin(), durations.end(), std::int64_t{0});
    if (total > maximumTotalFrames)
        throw StyleTTS2Error::inferenceFailed(
            "duration_predictor", "durations total " + std::to_string(total) + " frames, more than 48000 (600 s)");
    const StyleTTS2GlueOps::Alignment alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    const int frames = alignment.totalFrames;
    logger_.info("StyleTTS2 alignment: " + std::to_string(realN) + " tokens \u2192 " + std::to_string(frames) +
                 " frames");
    // d is read as realN rows of prosodyChannels. It is transposed to channels × tokens and then
    // spread over frames, giving prosodyChannels × frames.
    Floats en = StyleTTS2GlueOps::matmulAligned(StyleTTS2GlueOps::transposeLast2D(d, realN, prosodyChannels),
                                                prosodyChannels, realN, alignment.matrix, frames);
    // tEn is already textChannels × realN, so it is spread without transposing.
    Floats asr = StyleTTS2GlueOps::matmulAligned(tEn, textChannels, realN, alignment.matrix, frames);
    // Decided at compile time; when on, both aligned features move one frame later before they
    // reach the models.
    if constexpr (constants::applyHifiganAsrShift) {
        en = StyleTTS2GlueOps::hifiganShift(en, prosodyChannels, frames);
        asr = StyleTTS2GlueOps::hifiganShift(asr, textChannels, frames);
    }

    // h. F0, energy and harmonic source.
    Floats f0;
    Floats n;
    Floats har;
    {
        const auto model = store_->fusedF0nHarSource();
        const auto result = predict(
            *model,
            {{"en", StyleTTS2MultiArray::makeFloat32(en, {1, prosodyChannels, frames})}, {"s", styleArray(style.s128)}},
            "fused_f0n_har_source");
        // The sorted names map to f0, n and har in that order. Each goes on to later stages at the
        // length the model produced.
        const auto outputs = sortedOutputs(*model, *result, "fused_f0n_har_source", 3);
        f0 = StyleTTS2MultiArray::extractFloats(*outputs[0]);
        n = StyleTTS2MultiArray::extractFloats(*outputs[1]);
        har = StyleTTS2MultiArray::extractFloats(*outputs[2]);
    }

    // i. Decoder, first half.
    Floats xPre;
    // Example: 100 frames give decoderFrames 200, so x_pre must hold 512 × 200 = 102400 values.
    const int decoderFrames = 2 * frames;
    {
        const auto model = store_->decoderPre();
        const auto f0Count = static_cast<std::int64_t>(f0.size());
        const auto nCount = static_cast<std::int64_t>(n.size());
        // f0 and n go in as [1, length], at whatever length the F0 model produced.
        const auto result = predict(*model,
                                    {{"asr", StyleTTS2MultiArray::makeFloat32(asr, {1, textChannels, frames})},
                                     {"f0_pred", StyleTTS2MultiArray::makeFloat32(f0, {1, f0Count})},
                                     {"n_pred", StyleTTS2MultiArray::makeFloat32(n, {1, nCount})},
                                     {"ref", styleArray(style.ref128)}},
                                    "decoder_pre");
        xPre = StyleTTS2MultiArray::extractFloats(*singleOutput(*model, *result, "decoder_pre"));
        if (xPre.size() != static_cast<size_t>(decoderChannels) * decoderFrames)
            throw StyleTTS2Error::invalidTensorShape("decoder_pre", "[1, 512, " + std::to_string(decoderFrames) + "]",
                                                     valuesText(xPre.size()));
    }

    // j. Decoder, upsampling half.
    Floats waveform;
    {
        const auto model = store_->decoderUpsample();
        const auto harCount = static_cast<std::int64_t>(har.size());
        const auto result =
            predict(*model,
                    {{"x_pre", StyleTTS2MultiArray::makeFloat32(xPre, {1, decoderChannels, decoderFrames})},
                     {"ref", styleArray(style.ref128)},
                     {"har_source", StyleTTS2MultiArray::makeFloat32(har, {1, 1, harCount})}},
                    "decoder_upsample");
        waveform = StyleTTS2MultiArray::extractFloats(*singleOutput(*model, *result, "decoder_upsample"));
    }
    // A waveform of at most tailTrimSamples samples gives an empty result; otherwise the last
    // tailTrimSamples samples are dropped.
    if (waveform.size() <= static_cast<size_t>(constants::tailTrimSamples)) return {};
    waveform.resize(waveform.size() - constants::tailTrimSamples);
    return waveform;
}

}  // namespace vokaline
