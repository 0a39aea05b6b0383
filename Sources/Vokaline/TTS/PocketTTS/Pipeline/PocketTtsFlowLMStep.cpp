/*
 * Runs one flow-LM step. The sequence, the BOS embedding and each layer's cache and position are
 * bound by numeric slot to a prepared prediction. The step then reads the transformer output and
 * the EOS logit, and adopts the new cache outputs into the state. FlowLMStepper fixes its input
 * and output name lists once, at construction. layerInputSlot and layerOutputSlot must therefore
 * match the order in which stepInputNames and stepOutputNames build those lists. A stepper can be
 * reused across steps, whereas runFlowLMStep builds a new one on every call.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowLMStep.h"

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"

#include <string>

namespace vokaline::PocketTtsSynthesizer {

namespace {

// Input slots: the two step inputs, then per layer the joint cache, the
// split keys and values, and the position; a state feeds the cache inputs of
// its own layout.
constexpr std::size_t sequenceSlot = 0;
constexpr std::size_t bosSlot = 1;
constexpr std::size_t layerInputsStart = 2;
constexpr std::size_t inputsPerLayer = 4;
enum LayerInput : std::size_t { jointCacheInput, keyCacheInput, valueCacheInput, positionInput };

// Output slots: the transformer output and the logit, then per layer the
// cache, the position and (split layout) the value cache.
constexpr std::size_t transformerSlot = 0;
constexpr std::size_t logitSlot = 1;
constexpr std::size_t layerOutputsStart = 2;
constexpr std::size_t outputsPerLayer = 3;

// For example, layer 1's position is slot 2 + 1 × 4 + 3 = 9. That is "position1" in the list
// sequence, bos_emb, cache0, k_cache0, v_cache0, position0, cache1, k_cache1, v_cache1, position1.
std::size_t layerInputSlot(std::size_t layer, LayerInput input) {
    return layerInputsStart + layer * inputsPerLayer + input;
}

// The CacheOutput value must follow stepOutputNames' per-layer order: cache, position, value
// cache.
std::size_t layerOutputSlot(std::size_t layer, CacheOutput output) {
    return layerOutputsStart + layer * outputsPerLayer + static_cast<std::size_t>(output);
}

// stepOutputNames indexes positionKeys and vCacheKeys by layer up to the cacheKeys count, so these
// lengths are checked first.
const PocketTtsLayerKeys& withStepOutputs(const PocketTtsLayerKeys& layerKeys) {
    if (!layerKeys.transformerOut || !layerKeys.eosLogit)
        throw PocketTTSError::processingFailed("flowlm_step layer keys missing transformer/eos outputs");
    const std::size_t layers = layerKeys.cacheKeys.size();
    if (layerKeys.positionKeys.size() < layers || (layerKeys.vCacheKeys && layerKeys.vCacheKeys->size() < layers))
        throw PocketTTSError::processingFailed(
            "flowlm_step layer keys name fewer positions or value caches than caches");
    return layerKeys;
}

// Every layer gets all four names whatever the layout; step binds only the slots its layout uses.
std::vector<std::string> stepInputNames(std::size_t layers) {
    std::vector<std::string> names{"sequence", "bos_emb"};
    for (std::size_t layer = 0; layer < layers; ++layer) {
        const std::string index = std::to_string(layer);
        for (const char* stem : {"cache", "k_cache", "v_cache", "position"}) names.push_back(stem + index);
    }
    return names;
}

std::vector<std::string> stepOutputNames(const PocketTtsLayerKeys& keys) {
    std::vector<std::string> names{*keys.transformerOut, *keys.eosLogit};
    for (std::size_t layer = 0; layer < keys.cacheKeys.size(); ++layer) {
        names.push_back(keys.cacheKeys[layer]);
        names.push_back(keys.positionKeys[layer]);
        // In the joint layout an empty name keeps three slots per layer, so layerOutputSlot's
        // arithmetic still holds.
        names.push_back(keys.vCacheKeys ? (*keys.vCacheKeys)[layer] : std::string());
    }
    return names;
}

SharedArray requiredStepOutput(const coreml::MLPreparedPrediction& prediction, std::size_t slot, const char* missing) {
    const SharedArray& array = prediction.output(slot);
    if (!array) throw PocketTTSError::processingFailed(missing);
    return array;
}

}  // namespace

// This constructor validates the keys before building the output names; the three-argument one
// takes outputNames unchecked.
FlowLMStepper::FlowLMStepper(const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys)
    : FlowLMStepper(model, layerKeys, stepOutputNames(withStepOutputs(layerKeys))) {}

FlowLMStepper::FlowLMStepper(const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                             const std::vector<std::string>& outputNames)
    : layerKeys_(layerKeys),
      layers_(layerKeys.cacheKeys.size()),
      prediction_(model, stepInputNames(layers_), outputNames) {
    // outputDescriptions_ is indexed by the same slot as outputNames, with nullptr for a name
    // absent from the model's description, including the empty value-cache names.
    const auto& outputs = model.modelDescription().outputDescriptionsByName;
    for (const std::string& name : outputNames) {
        const auto output = outputs.find(name);
        outputDescriptions_.push_back(output == outputs.end() ? nullptr : &output->second);
    }
}

FlowLMStepResult FlowLMStepper::step(const SharedArray& sequence, const SharedArray& bosEmb, KVCacheState& state) {
    const bool split = state.vCaches.has_value();
    // The state needs at least layers_ entries in each list it uses, although the message reports
    // only the caches count.
    if (state.caches.size() < layers_ || state.positions.size() < layers_ || (split && state.vCaches->size() < layers_))
        throw PocketTTSError::processingFailed("flowlm_step has " + std::to_string(layers_) +
                                               " cache layers, the cache state " + std::to_string(state.caches.size()));
    prediction_.setInput(sequenceSlot, sequence);
    // bos_emb is bound only when the keys have no value caches.
    if (!layerKeys_.vCacheKeys) prediction_.setInput(bosSlot, bosEmb);
    for (std::size_t layer = 0; layer < layers_; ++layer) {
        // The state's own layout, not the keys', decides which cache inputs are bound.
        if (split) {
            prediction_.setInput(layerInputSlot(layer, keyCacheInput), state.caches[layer]);
            prediction_.setInput(layerInputSlot(layer, valueCacheInput), (*state.vCaches)[layer]);
        } else {
            prediction_.setInput(layerInputSlot(layer, jointCacheInput), state.caches[layer]);
        }
        prediction_.setInput(layerInputSlot(layer, positionInput), state.positions[layer]);
    }
    // A spare is offered only for layers that have one and only when spareFitsOutput accepts it;
    // otherwise that slot gets no backing.
    const auto offer = [&](const std::vector<SharedArray>& spares, CacheOutput kind) {
        for (std::size_t layer = 0; layer < layers_ && layer < spares.size(); ++layer) {
            const std::size_t slot = layerOutputSlot(layer, kind);
            if (spareFitsOutput(spares[layer], outputDescriptions_[slot]))
                prediction_.setOutputBacking(slot, spares[layer]);
        }
    };
    offer(state.spares.caches, CacheOutput::cache);
    if (layerKeys_.vCacheKeys) offer(state.spares.vCaches, CacheOutput::vCache);
    offer(state.spares.positions, CacheOutput::position);
    prediction_.predict();

    FlowLMStepResult result;
    result.transformerOut = requiredStepOutput(prediction_, transformerSlot, "Missing flowlm_step transformer output");
    const SharedArray logit = requiredStepOutput(prediction_, logitSlot, "Missing flowlm_step EOS logit");
    // The logit output needs at least one element; element 0 becomes the result.
    if (logit->count() < 1) throw PocketTTSError::processingFailed("flowlm_step EOS logit output is empty");
    result.eosLogit = static_cast<float>(logit->value(0));
    // The new caches and positions replace the state's, so the next step reads them.
    adoptCacheOutputs(state, layerKeys_, "flowlm_step", [&](CacheOutput kind, std::size_t layer) {
        return prediction_.output(layerOutputSlot(layer, kind));
    });
    return result;
}

FlowLMStepResult runFlowLMStep(const SharedArray& sequence, const SharedArray& bosEmb, KVCacheState& state,
                               const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
    // Builds a new stepper for each call, so the name lists and the prepared prediction are
    // rebuilt every time.
    return FlowLMStepper(model, layerKeys).step(sequence, bosEmb, state);
}

}  // namespace vokaline::PocketTtsSynthesizer
