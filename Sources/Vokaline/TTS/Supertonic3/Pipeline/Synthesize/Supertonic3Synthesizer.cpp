#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLFeatureValue.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLModelDescription.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/FixedText.h"
#include "Vokaline/TTS/Supertonic3/Assets/Supertonic3ModelStore.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Constants.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vokaline {

namespace {

using Array = std::shared_ptr<coreml::MLMultiArray>;

constexpr float minimumSpeed = 0.05f;
constexpr float minimumDuration = 0.05f;

// The tensor helpers with any failure reported as a shape mismatch of "tensor".
template <typename Value, typename Make>
Array tensor(const std::vector<Value>& values, const std::vector<std::int64_t>& shape, Make make) {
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
    std::vector<std::int64_t> shape{1};
    if (!dims.empty()) shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}

std::vector<std::int32_t> clampedIds(const std::vector<std::int64_t>& ids) {
    std::vector<std::int32_t> clamped(ids.size());
    std::transform(ids.begin(), ids.end(), clamped.begin(), [](std::int64_t id) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(id, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    });
    return clamped;
}

// The first `kept` values of each row of `rowLength`.
std::vector<float> leadingColumns(const std::vector<float>& values, std::size_t rowLength, std::size_t kept) {
    const std::size_t rows = rowLength == 0 ? 0 : values.size() / rowLength;
    std::vector<float> result(rows * kept);
    for (std::size_t row = 0; row < rows; ++row)
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(row * rowLength), kept,
                    result.begin() + static_cast<std::ptrdiff_t>(row * kept));
    return result;
}

// Rows of `rowLength` widened to `width` with zeros.
std::vector<float> paddedColumns(const std::vector<float>& values, std::size_t rowLength, std::size_t width) {
    const std::size_t rows = rowLength == 0 ? 0 : values.size() / rowLength;
    std::vector<float> result(rows * width, 0.0f);
    for (std::size_t row = 0; row < rows; ++row)
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(row * rowLength), rowLength,
                    result.begin() + static_cast<std::ptrdiff_t>(row * width));
    return result;
}

}  // namespace

Array Supertonic3Synthesizer::reshape(const Array& array, const std::vector<std::int64_t>& shape) {
    std::int64_t product = 1;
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
    std::unique_ptr<coreml::MLDictionaryFeatureProvider> provider;
    try {
        std::map<std::string, coreml::MLFeatureValue> features;
        for (const auto& [name, array] : inputs) features.emplace(name, coreml::MLFeatureValue(array));
        provider = std::make_unique<coreml::MLDictionaryFeatureProvider>(std::move(features));
    } catch (const std::exception& error) {
        throw Supertonic3Error::inferenceFailed(stage, std::string("feature provider: ") + error.what());
    }
    std::shared_ptr<coreml::MLFeatureProvider> result;
    try {
        result = model.prediction(*provider);
    } catch (const std::exception& error) {
        throw Supertonic3Error::inferenceFailed(stage, error.what());
    }
    const auto value = result ? result->featureValue(output) : std::nullopt;
    if (!value || !value->multiArrayValue())
        throw Supertonic3Error::inferenceFailed(stage, "missing '" + output + "' output");
    return value->multiArrayValue();
}

std::vector<float> Supertonic3Synthesizer::predictDurations(const Inputs& textInputs, Array styleDp,
                                                            float speed) const {
    const auto model = store_->durationPredictor();
    Inputs inputs = textInputs;
    inputs.emplace("style_dp", std::move(styleDp));
    const Array output = predictOutput("duration_predictor", *model, inputs, "duration");
    std::vector<float> durations = Supertonic3MultiArray::extractFloats(*output);
    if (durations.empty()) throw Supertonic3Error::inferenceFailed("duration_predictor", "empty 'duration' output");
    const float effectiveSpeed = speed <= minimumSpeed ? minimumSpeed : speed;
    for (float& duration : durations) {
        const float scaled = duration / effectiveSpeed;
        duration = std::isnan(scaled) ? minimumDuration : std::max(scaled, minimumDuration);
        if (!std::isfinite(duration) || duration > Supertonic3LatentSampler::maximumDuration)
            throw Supertonic3Error::inferenceFailed("duration_predictor",
                                                    "duration " + platform::fixedText(duration, 2) + " out of range");
    }
    return durations;
}

Supertonic3Synthesizer::Result Supertonic3Synthesizer::infer(const std::string& text, const std::string& language,
                                                             const Supertonic3VoiceStyle& style, int totalSteps,
                                                             float speed) const {
    if (totalSteps < 0)
        throw Supertonic3Error::inferenceFailed("vector_estimator",
                                                "total steps " + std::to_string(totalSteps) + " must not be negative");
    const auto encoded = processor_.encode({text}, {language});
    if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask[0].empty()) throw Supertonic3Error::emptyText();
    const auto textLength = static_cast<std::int64_t>(encoded.ids[0].size());
    const Inputs textInputs = {{"text_ids", intTensor(clampedIds(encoded.ids[0]), {1, textLength})},
                               {"text_mask", floatTensor(encoded.mask[0][0], {1, 1, textLength})}};
    const Array styleTtl = floatTensor(style.ttlValues, styleShape(style.ttlDims));
    const Array styleDp = floatTensor(style.dpValues, styleShape(style.dpDims));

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
    const auto [vectorEstimator, padded] = store_->vectorEstimator(length);

    const auto rowLength = static_cast<std::size_t>(length);
    const auto paddedLength = static_cast<std::size_t>(padded);
    Array latent =
        floatTensor(padded == length ? noise.noisyLatent : paddedColumns(noise.noisyLatent, rowLength, paddedLength),
                    {1, channels, padded});
    std::vector<float> frameMask = noise.latentMask;
    frameMask.resize(frameMask.size() + static_cast<std::size_t>(std::max<std::int64_t>(padded - length, 0)), 0.0f);
    const Array latentMask = floatTensor(frameMask, {1, 1, padded});

    Inputs stepInputs = {{"text_emb", textEmbedding},
                         {"style_ttl", styleTtl},
                         {"latent_mask", latentMask},
                         {"text_mask", textInputs.at("text_mask")}};
    const Array totalStep = floatTensor({static_cast<float>(totalSteps)}, {1});
    for (int step = 0; step < totalSteps; ++step) {
        stepInputs["noisy_latent"] = latent;
        stepInputs["current_step"] = floatTensor({static_cast<float>(step)}, {1});
        stepInputs["total_step"] = totalStep;
        const Array output = predictOutput("vector_estimator", *vectorEstimator, stepInputs, "denoised_latent");
        latent = reshape(output, {1, channels, padded});
    }
    if (padded != length)
        latent = floatTensor(leadingColumns(Supertonic3MultiArray::extractFloats(*latent), paddedLength, rowLength),
                             {1, channels, length});

    const Array wave = predictOutput("vocoder", *store_->vocoder(), {{"latent", latent}}, "wav");
    std::vector<float> samples = Supertonic3MultiArray::extractFloats(*wave);
    const float duration = durations.empty() ? 0.0f : durations.front();
    const auto wanted = static_cast<std::int64_t>(duration * static_cast<float>(config.ae.sampleRate));
    const std::int64_t keep = std::min(static_cast<std::int64_t>(samples.size()), wanted);
    if (keep >= 1) samples.resize(static_cast<std::size_t>(keep));
    return {std::move(samples), duration};
}

}  // namespace vokaline
