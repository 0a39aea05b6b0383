#pragma once

#include "Platform/CoreML/MLPreparedPrediction.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsKVCacheState.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"

#include <cstdint>
#include <string>
#include <vector>

namespace coreml {
struct MLFeatureDescription;
}

namespace vokaline::PocketTtsSynthesizer {

struct FlowLMStepResult {
    // As the model produced it (at least 1024 values).
    SharedArray transformerOut;
    float eosLogit = 0;
};

// The flow-LM steps of one chunk: the model's features are bound once, so a
// step feeds the cache and reads its updates by position, the state's spare
// arrays taking the updated caches.
class FlowLMStepper {
public:
    // processingFailed when the layer keys lack the transformer or EOS output.
    FlowLMStepper(const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys);

    // One step: the previous latent (or the start marker) as "sequence",
    // "bos_emb" for joint-cache models only, and the cache, which grows by
    // the positions the model returns. processingFailed for a state with
    // fewer layers than the keys and for an output the model did not give.
    FlowLMStepResult step(const SharedArray& sequence, const SharedArray& bosEmb, KVCacheState& state);

private:
    FlowLMStepper(const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                  const std::vector<std::string>& outputNames);

    PocketTtsLayerKeys layerKeys_;
    std::size_t layers_;
    coreml::MLPreparedPrediction prediction_;
    // Per output slot: the model's description of it (null: none of that name).
    std::vector<const coreml::MLFeatureDescription*> outputDescriptions_;
};

// One step of a stepper made for this call.
FlowLMStepResult runFlowLMStep(const SharedArray& sequence, const SharedArray& bosEmb, KVCacheState& state,
                               const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys);

}  // namespace vokaline::PocketTtsSynthesizer
