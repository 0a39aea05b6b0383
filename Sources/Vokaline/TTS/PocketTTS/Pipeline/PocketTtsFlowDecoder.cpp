/*
 * Turns one flow-LM transformer output into a frame's latent by running the flow decoder model on
 * it together with fresh noise. Each call draws its noise through flowNoise from the caller's RNG,
 * so the RNG advances once per frame. readFloatArray reads a model output of any type and layout
 * into floats after a size check.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"

#include <algorithm>

namespace vokaline::PocketTtsSynthesizer {

std::vector<float> readFloatArray(const coreml::MLMultiArray& array, std::int64_t count, const std::string& what) {
    // An array with fewer than count elements throws. A longer one is copied in full and then
    // trimmed to count.
    if (array.count() < count)
        throw PocketTTSError::processingFailed(what + " has " + std::to_string(array.count()) + " values, expected " +
                                               std::to_string(count));
    // The buffer is sized to the whole array because copyLogicalElements writes every logical
    // element.
    std::vector<float> values(static_cast<size_t>(array.count()));
    coreml::copyLogicalElements(array, values.data());
    values.resize(static_cast<size_t>(count));
    return values;
}

Latent flowDecode(const coreml::MLMultiArray& transformerOut, float temperature, const coreml::MLModel& model,
                  SeededRNG& rng) {
    // The noise is drawn before the prediction, so the RNG advances even when the model call
    // fails.
    const Latent noise = flowNoise(temperature, rng);
    auto latentInit = std::make_shared<coreml::MLMultiArray>(
        std::vector<std::int64_t>{1, PocketTtsConstants::latentDim}, coreml::MLMultiArrayDataType::Float32);
    std::copy(noise.begin(), noise.end(), static_cast<float*>(latentInit->dataPointer()));
    std::map<std::string, coreml::MLFeatureValue> inputs;
    inputs.emplace("transformer_out", reshapeToFlat(transformerOut, PocketTtsConstants::transformerDim));
    inputs.emplace("latent_init", std::move(latentInit));
    const auto outputs = model.prediction(coreml::MLDictionaryFeatureProvider(std::move(inputs)));

    const std::set<std::string> names = outputs->featureNames();
    // std::set is ordered, so the fallback is the first name in sorted order. A model with no
    // outputs still looks up latent_final and fails the check below.
    const std::string name = names.contains("latent_final") || names.empty() ? "latent_final" : *names.begin();
    const std::optional<coreml::MLFeatureValue> output = outputs->featureValue(name);
    if (!output || !output->multiArrayValue())
        throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
    const std::vector<float> values =
        readFloatArray(*output->multiArrayValue(), PocketTtsConstants::latentDim, "flow decoder output");
    Latent latent;
    std::copy(values.begin(), values.end(), latent.begin());
    return latent;
}

}  // namespace vokaline::PocketTtsSynthesizer
