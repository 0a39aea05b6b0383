/*
 * Turns one text into a waveform through four models held by the store. The text is first encoded
 * into ids and a mask. The duration predictor sets the length, and the text encoder gives the
 * embedding. Noise is sampled to that length and zero-padded to the length of the estimator the
 * store picks. The estimator denoises it over `totalSteps` calls, the padding is removed, the
 * vocoder produces the wave, and the wave is cut to the first predicted duration. Durations must
 * come before the latent because they size it. Each helper turns a runtime failure into a
 * Supertonic3Error that names its stage.
 */
#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLFeatureValue.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLModelDescription.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/CoreML/MLPredictionOptions.h"
#include "Platform/FixedText.h"
#include "Vokaline/TTS/Supertonic3/Assets/Supertonic3ModelStore.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Constants.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vokaline {

namespace {

using Array = std::shared_ptr<coreml::MLMultiArray>;

// A speed at or below this value, including zero and negative speeds, is treated as exactly this
// value.
constexpr float minimumSpeed = 0.05f;
constexpr float minimumDuration = 0.05f;

// The tensor helpers with any failure reported as a shape mismatch of "tensor".
template <typename Value, typename Make>
Array tensor(const std::vector<Value>& values, const std::vector<std::int64_t>& shape, Make make) {
    // A `std::exception` from the helper is thrown again as invalidTensorShape "tensor", carrying
    // the value count and the original message.
    try {
        return make(values, shape);
    } catch (const std::exception& error) {
        throw Supertonic3Error::invalidTensorShape("tensor", coreml::describeShape(shape),
                                                   "len=" + std::to_string(values.size()) + " (" + error.what() + ")");
    }
}

Array floatTensor(const std::vector<float>& values, const std::vector<std::int64_t>& shape) {
    return tensor(values, shape, Supertonic3MultiArray::makeFloat32);
}

Array intTensor(const std::vector<std::int32_t>& values, const std::vector<std::int64_t>& shape) {
    return tensor(values, shape, Supertonic3MultiArray::makeInt32);
}

// [1] followed by the dims without their first entry.
std::vector<std::int64_t> styleShape(const std::vector<std::int64_t>& dims) {
    // Replaces the leading dimension with 1. For example, [3, 50, 256] becomes [1, 50, 256], and
    // an empty list becomes [1].
    std::vector<std::int64_t> shape{1};
    if (!dims.empty()) shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}

std::vector<std::int32_t> clampedIds(const std::vector<std::int64_t>& ids) {
    std::vector<std::int32_t> clamped(ids.size());
    // Ids are clamped to the Int32 range before narrowing, so an out-of-range id saturates instead
    // of wrapping; −1 stays −1.
    std::transform(ids.begin(), ids.end(), clamped.begin(), [](std::int64_t id) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(id, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    });
    return clamped;
}

// The first `kept` frames of each row of a [1, C, P] Float32 latent, as a
// new [1, C, kept] array.
Array leadingFrames(const Array& latent, std::int64_t kept) {
    const std::int64_t channels = latent->shape()[1];
    const std::int64_t frames = latent->shape()[2];
    // A non-contiguous latent is copied out as floats. A contiguous one is read in place as
    // Float32, which holds for every latent `denoise` returns: the noise is Float32, `reshape`
    // returns Float32, and the second buffer is made as Float32.
    const std::vector<float> copied =
        latent->isContiguous() ? std::vector<float>() : Supertonic3MultiArray::extractFloats(*latent);
    const float* source = latent->isContiguous() ? static_cast<const float*>(latent->dataPointer()) : copied.data();
    auto result = std::make_shared<coreml::MLMultiArray>(std::vector<std::int64_t>{1, channels, kept},
                                                         coreml::MLMultiArrayDataType::Float32);
    auto* target = static_cast<float*>(result->dataPointer());
    // Rows advance by `frames` in the source but by `kept` in the target, which drops each row's
    // padded tail.
    for (std::int64_t row = 0; row < channels; ++row) std::copy_n(source + row * frames, kept, target + row * kept);
    return result;
}

// The waveform's first `count` samples, or all of them when it is shorter.
std::vector<float> leadingSamples(const coreml::MLMultiArray& wave, std::int64_t count) {
    const std::int64_t kept = std::min(wave.count(), count);
    // Only a contiguous Float32 wave is read directly; any other wave is converted in full and
    // then shortened.
    if (!wave.isContiguous() || wave.dataType() != coreml::MLMultiArrayDataType::Float32) {
        std::vector<float> samples = Supertonic3MultiArray::extractFloats(wave);
        samples.resize(static_cast<std::size_t>(kept));
        return samples;
    }
    const auto* samples = static_cast<const float*>(wave.dataPointer());
    return {samples, samples + kept};
}

// Rows of `rowLength` widened to `width` with zeros.
std::vector<float> paddedColumns(const std::vector<float>& values, std::size_t rowLength, std::size_t width) {
    // For example, values of 2 rows of 22 widened to 32 give 64 values, with 10 zeros after each
    // row. A row length of 0 yields an empty result.
    const std::size_t rows = rowLength == 0 ? 0 : values.size() / rowLength;
    std::vector<float> result(rows * width, 0.0f);
    for (std::size_t row = 0; row < rows; ++row)
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(row * rowLength), rowLength,
                    result.begin() + static_cast<std::ptrdiff_t>(row * width));
    return result;
}

// Shared by both paths of `denoise` and by `estimatorWritesInto`, so all three use the same names.
const std::string supertonic3EstimatorStage = "vector_estimator";
const std::string supertonic3EstimatorOutput = "denoised_latent";

// A provider over the arrays; a failure to make one is inferenceFailed naming the stage.
std::unique_ptr<coreml::MLDictionaryFeatureProvider> stageInputs(
    const std::string& stage, const std::map<std::string, std::shared_ptr<coreml::MLMultiArray>>& inputs) {
    try {
        std::map<std::string, coreml::MLFeatureValue> values;
        for (const auto& [name, array] : inputs) values.emplace(name, coreml::MLFeatureValue(array));
        return std::make_unique<coreml::MLDictionaryFeatureProvider>(std::move(values));
    } catch (const std::exception& error) {
        throw Supertonic3Error::inferenceFailed(stage, std::string("feature provider: ") + error.what());
    }
}

// The named output of a prediction; a failure or a missing output is inferenceFailed naming the stage.
Array stageOutput(const std::string& stage, const coreml::MLModel& model, const coreml::MLFeatureProvider& inputs,
                  const coreml::MLPredictionOptions& options, const std::string& output) {
    std::shared_ptr<coreml::MLFeatureProvider> result;
    try {
        // The options carry the output backings that the two-buffer path of `denoise` sets up.
        result = model.prediction(inputs, options);
    } catch (const std::exception& error) {
        throw Supertonic3Error::inferenceFailed(stage, error.what());
    }
    // A null result and a missing name both end in the same "missing output" error.
    const auto value = result ? result->featureValue(output) : std::nullopt;
    if (!value || !value->multiArrayValue())
        throw Supertonic3Error::inferenceFailed(stage, "missing '" + output + "' output");
    return value->multiArrayValue();
}

// Whether the estimator declares its output as a multi-array whose shape
// admits `shape` (open dimensions included), so a step can write it straight
// into an array of ours.
bool estimatorWritesInto(const coreml::MLModel& estimator, const std::vector<std::int64_t>& shape) {
    const auto& outputs = estimator.modelDescription().outputDescriptionsByName;
    const auto found = outputs.find(supertonic3EstimatorOutput);
    if (found == outputs.end() || !found->second.multiArrayConstraint) return false;
    const std::vector<std::int64_t>& declared = found->second.multiArrayConstraint->shape;
    // The two-range form also requires equal rank. For example, a declared [1, 24, −1] admits [1,
    // 24, 32] but not [1, 12, 32] or [1, 24].
    return std::equal(declared.begin(), declared.end(), shape.begin(), shape.end(),
                      [](std::int64_t given, std::int64_t wanted) { return given == wanted || given < 0; });
}

}  // namespace

Array Supertonic3Synthesizer::reshape(const Array& array, const std::vector<std::int64_t>& shape) {
    std::int64_t product = 1;
    // The requested product must equal the array's count. If the shape and type already match, the
    // array itself is returned; otherwise the values are copied into a new Float32 array.
    for (const std::int64_t dimension : shape) product *= dimension;
    if (array->count() != product)
        throw Supertonic3Error::invalidTensorShape("vector_estimator", coreml::describeShape(shape),
                                                   "count=" + std::to_string(array->count()));
    if (array->shape() == shape && array->dataType() == coreml::MLMultiArrayDataType::Float32) return array;
    return Supertonic3MultiArray::makeFloat32(Supertonic3MultiArray::extractFloats(*array), shape);
}

Supertonic3Synthesizer::Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor, NoiseSource noise)
    : store_(std::move(store)), processor_(std::move(processor)), noise_(std::move(noise)) {}

Array Supertonic3Synthesizer::predictOutput(const std::string& stage, const coreml::MLModel& model,
                                            const Inputs& inputs, const std::string& output) const {
    // Empty options, so the runtime allocates the output itself.
    return stageOutput(stage, model, *stageInputs(stage, inputs), {}, output);
}

std::vector<float> Supertonic3Synthesizer::predictDurations(const Inputs& textInputs, Array styleDp,
                                                            float speed) const {
    const auto model = store_->durationPredictor();
    // A copy, so that `textInputs` stays free of "style_dp" when `infer` passes it on to the text
    // encoder.
    Inputs inputs = textInputs;
    inputs.emplace("style_dp", std::move(styleDp));
    const Array output = predictOutput("duration_predictor", *model, inputs, "duration");
    std::vector<float> durations = Supertonic3MultiArray::extractFloats(*output);
    if (durations.empty()) throw Supertonic3Error::inferenceFailed("duration_predictor", "empty 'duration' output");
    const float effectiveSpeed = speed <= minimumSpeed ? minimumSpeed : speed;
    for (float& duration : durations) {
        // For example, 2.0 s at speed 1.25 gives 1.6 s. Negative or tiny results rise to 0.05 s,
        // and NaN becomes 0.05 s.
        const float scaled = duration / effectiveSpeed;
        duration = std::isnan(scaled) ? minimumDuration : std::max(scaled, minimumDuration);
        // Infinity and anything above the sampler's limit are rejected here, before a latent is
        // sized.
        if (!std::isfinite(duration) || duration > Supertonic3LatentSampler::maximumDuration)
            throw Supertonic3Error::inferenceFailed("duration_predictor",
                                                    "duration " + platform::fixedText(duration, 2) + " out of range");
    }
    return durations;
}

Array Supertonic3Synthesizer::denoise(const coreml::MLModel& estimator, Inputs inputs, Array latent,
                                      int totalSteps) const {
    // Zero steps return the noise as given, padding included.
    if (totalSteps == 0) return latent;
    const std::vector<std::int64_t> shape = latent->shape();
    // One step tensor is placed in every provider, and its single value is overwritten before each
    // call.
    const Array currentStep = floatTensor({0.0f}, {1});
    float& step = *static_cast<float*>(currentStep->dataPointer());
    inputs["current_step"] = currentStep;
    // The output is not declared to fit the latent's shape, so each step builds a new provider,
    // and `reshape` brings the output to the latent's shape as Float32.
    if (!estimatorWritesInto(estimator, shape)) {
        for (int index = 0; index < totalSteps; ++index) {
            step = static_cast<float>(index);
            inputs["noisy_latent"] = latent;
            latent =
                reshape(stageOutput(supertonic3EstimatorStage, estimator,
                                    *stageInputs(supertonic3EstimatorStage, inputs), {}, supertonic3EstimatorOutput),
                        shape);
        }
        return latent;
    }
    // Two latents take turns as a step's input and the array its output is
    // written into, so a step makes nothing new.
    const std::array<Array, 2> latents = {
        latent, std::make_shared<coreml::MLMultiArray>(shape, coreml::MLMultiArrayDataType::Float32)};
    std::array<std::unique_ptr<coreml::MLDictionaryFeatureProvider>, 2> providers;
    std::array<coreml::MLPredictionOptions, 2> options;
    // Provider `turn` reads `latents[turn]` and writes into the other latent.
    for (std::size_t turn = 0; turn < 2; ++turn) {
        inputs["noisy_latent"] = latents[turn];
        providers[turn] = stageInputs(supertonic3EstimatorStage, inputs);
        options[turn].outputBackings.emplace(supertonic3EstimatorOutput, latents[1 - turn]);
    }
    for (int index = 0; index < totalSteps; ++index) {
        step = static_cast<float>(index);
        // Even steps read latent 0 and odd steps read latent 1. With 3 steps the result lands in
        // latents[1], which is `latents[3 % 2]`.
        const auto turn = static_cast<std::size_t>(index % 2);
        // The returned array is ignored because the step's result is written into the backing,
        // though a missing output still throws.
        stageOutput(supertonic3EstimatorStage, estimator, *providers[turn], options[turn], supertonic3EstimatorOutput);
    }
    return latents[static_cast<std::size_t>(totalSteps % 2)];
}

Supertonic3Synthesizer::Result Supertonic3Synthesizer::infer(const std::string& text, const std::string& language,
                                                             const Supertonic3VoiceStyle& style, int totalSteps,
                                                             float speed) const {
    // Negative step counts are rejected before any text work.
    if (totalSteps < 0)
        throw Supertonic3Error::inferenceFailed("vector_estimator",
                                                "total steps " + std::to_string(totalSteps) + " must not be negative");
    // A batch of one, so only row 0 and mask 0 are used below.
    const auto encoded = processor_.encode({text}, {language});
    if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask[0].empty()) throw Supertonic3Error::emptyText();
    // The row width `encode` produces, which is `textTFixed`.
    const auto textLength = static_cast<std::int64_t>(encoded.ids[0].size());
    const Inputs textInputs = {{"text_ids", intTensor(clampedIds(encoded.ids[0]), {1, textLength})},
                               {"text_mask", floatTensor(encoded.mask[0][0], {1, 1, textLength})}};
    const Array styleTtl = floatTensor(style.ttlValues, styleShape(style.ttlDims));
    const Array styleDp = floatTensor(style.dpValues, styleShape(style.dpDims));

    // Comes first because the longest duration sets the latent's frame count.
    const std::vector<float> durations = predictDurations(textInputs, styleDp, speed);

    Inputs encoderInputs = textInputs;
    encoderInputs.emplace("style_ttl", styleTtl);
    const Array textEmbedding = predictOutput("text_encoder", *store_->textEncoder(), encoderInputs, "text_emb");

    const Supertonic3Config config = store_->config();
    const auto noise = Supertonic3LatentSampler::sampleNoisyLatent(
        durations, config.ae.sampleRate, config.ae.baseChunkSize, config.ttl.chunkCompressFactor, config.ttl.latentDim,
        noise_ ? noise_ : Supertonic3LatentSampler::uniformRandom);
    const std::int64_t channels = noise.channels;
    const std::int64_t length = noise.length;
    // The store picks an estimator for this length and reports the frame count that estimator
    // works with.
    const auto [vectorEstimator, padded] = store_->vectorEstimator(length);

    const auto rowLength = static_cast<std::size_t>(length);
    const auto paddedLength = static_cast<std::size_t>(padded);
    // The noise is passed through as is when the lengths match; otherwise each channel row gets
    // zero frames on the right.
    Array latent =
        floatTensor(padded == length ? noise.noisyLatent : paddedColumns(noise.noisyLatent, rowLength, paddedLength),
                    {1, channels, padded});
    std::vector<float> frameMask = noise.latentMask;
    // With one item the mask holds `length` values, and padding frames are appended as 0. For
    // example, length 22 and padded 32 add 10 zeros.
    frameMask.resize(frameMask.size() + static_cast<std::size_t>(std::max<std::int64_t>(padded - length, 0)), 0.0f);
    const Array latentMask = floatTensor(frameMask, {1, 1, padded});

    latent = denoise(*vectorEstimator,
                     {{"text_emb", textEmbedding},
                      {"style_ttl", styleTtl},
                      {"latent_mask", latentMask},
                      {"text_mask", textInputs.at("text_mask")},
                      {"total_step", floatTensor({static_cast<float>(totalSteps)}, {1})}},
                     latent, totalSteps);
    // Padding frames are cut away before the vocoder sees the latent.
    if (padded != length) latent = leadingFrames(latent, length);

    const Array wave = predictOutput("vocoder", *store_->vocoder(), {{"latent", latent}}, "wav");
    // There is only one item, so the first duration is the one that applies.
    const float duration = durations.empty() ? 0.0f : durations.front();
    const auto wanted = static_cast<std::int64_t>(duration * static_cast<float>(config.ae.sampleRate));
    // For example, 1.6 s at 44100 Hz keeps 70560 samples. A product below 1 keeps the whole wave.
    return {leadingSamples(*wave, wanted >= 1 ? wanted : wave->count()), duration};
}

}  // namespace vokaline
