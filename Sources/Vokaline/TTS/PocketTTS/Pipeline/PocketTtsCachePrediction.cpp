/*
 * Runs one prediction of a model that carries the cache, offering the state's spare arrays as the
 * buffers for the cache outputs.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsCachePrediction.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"

namespace vokaline::PocketTtsSynthesizer {

std::shared_ptr<coreml::MLFeatureProvider> predictWithCache(const coreml::MLModel& model,
                                                            std::map<std::string, coreml::MLFeatureValue> inputs,
                                                            const KVCacheState& state,
                                                            const PocketTtsLayerKeys& layerKeys) {
    coreml::MLPredictionOptions options;
    // cacheOutputBackings matches the state's spares to this model's cache outputs; the caller
    // still has to extract those outputs into the state.
    options.outputBackings = cacheOutputBackings(state, layerKeys, model);
    const coreml::MLDictionaryFeatureProvider provider(std::move(inputs));
    return model.prediction(provider, options);
}

}  // namespace vokaline::PocketTtsSynthesizer
