#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowLMStep.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsCachePrediction.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"

namespace vokaline::PocketTtsSynthesizer {

namespace {

SharedArray outputArray(const coreml::MLFeatureProvider& outputs, const std::string& name, const char* missing) {
    const std::optional<coreml::MLFeatureValue> value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) throw PocketTTSError::processingFailed(missing);
    return value->multiArrayValue();
}

}  // namespace

FlowLMStepResult runFlowLMStep(const SharedArray& sequence, const SharedArray& bosEmb, KVCacheState& state,
                               const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
    if (!layerKeys.transformerOut || !layerKeys.eosLogit)
        throw PocketTTSError::processingFailed("flowlm_step layer keys missing transformer/eos outputs");
    std::map<std::string, coreml::MLFeatureValue> inputs;
    inputs.emplace("sequence", sequence);
    if (!layerKeys.vCacheKeys) inputs.emplace("bos_emb", bosEmb);
    addCacheInputs(inputs, state, static_cast<std::int64_t>(layerKeys.cacheKeys.size()));
    const auto outputs = predictWithCache(model, std::move(inputs), state, layerKeys);

    FlowLMStepResult result;
    result.transformerOut = outputArray(*outputs, *layerKeys.transformerOut, "Missing flowlm_step transformer output");
    const SharedArray logit = outputArray(*outputs, *layerKeys.eosLogit, "Missing flowlm_step EOS logit");
    if (logit->count() < 1) throw PocketTTSError::processingFailed("flowlm_step EOS logit output is empty");
    result.eosLogit = static_cast<float>(logit->value(0));
    extractCacheOutputs(*outputs, state, layerKeys, "flowlm_step");
    return result;
}

}  // namespace vokaline::PocketTtsSynthesizer
