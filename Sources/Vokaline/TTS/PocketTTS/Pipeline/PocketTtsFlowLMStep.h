#pragma once

#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsKVCacheState.h"

namespace vokaline::PocketTtsSynthesizer {

struct FlowLMStepResult {
    // As the model produced it (at least 1024 values).
    SharedArray transformerOut;
    float eosLogit = 0;
};

// One flow-LM step: the previous latent (or the start marker) as "sequence",
// "bos_emb" for joint-cache models only, and the cache, which grows by the
// positions the model returns.
FlowLMStepResult runFlowLMStep(const SharedArray& sequence, const SharedArray& bosEmb, KVCacheState& state,
                               const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys);

}  // namespace vokaline::PocketTtsSynthesizer
