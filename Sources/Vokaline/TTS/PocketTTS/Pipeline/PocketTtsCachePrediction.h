#pragma once

#include "Platform/CoreML/MLFeatureValue.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsKVCacheState.h"

#include <map>
#include <memory>
#include <string>

namespace vokaline::PocketTtsSynthesizer {

// Runs one prediction of a model that carries the cache: the inputs (cache
// inputs included) are let go once the model has read them, and the state's
// spare arrays are offered as the cache outputs' buffers. The caller then
// extracts the cache outputs.
std::shared_ptr<coreml::MLFeatureProvider> predictWithCache(const coreml::MLModel& model,
                                                            std::map<std::string, coreml::MLFeatureValue> inputs,
                                                            const KVCacheState& state,
                                                            const PocketTtsLayerKeys& layerKeys);

}  // namespace vokaline::PocketTtsSynthesizer
