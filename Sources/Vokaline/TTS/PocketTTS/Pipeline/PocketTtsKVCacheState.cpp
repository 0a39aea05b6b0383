/*
 * Builds, fills, copies and updates the flow-LM key/value cache state that predictions read and
 * replace. A state starts empty or from a voice snapshot; addCacheInputs binds its arrays as
 * inputs by layer name, extractCacheOutputs or adoptCacheOutputs swap in the returned arrays and
 * keep the replaced ones as spares, and cacheOutputBackings offers those spares to the next
 * prediction so the runtime can write into them. The cache, value-cache and position arrays stay
 * indexed by layer throughout.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsKVCacheState.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Vokaline/Shared/ANEMemoryUtils.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceCacheSnapshot.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"

#include <algorithm>
#include <cstring>

namespace vokaline::PocketTtsSynthesizer {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

constexpr std::int64_t heads = 16;
constexpr std::int64_t headDim = 64;
// Floats in one cache row, 16 × 64 = 1024; row r of a half starts at r × 1024.
constexpr std::int64_t rowValues = heads * headDim;

// Dimension 0 holds keys at index 0 and values at index 1, so the values start kvCacheMaxLen ×
// rowValues floats in.
SharedArray jointCache() { return newFloat32Array({2, 1, PocketTtsConstants::kvCacheMaxLen, heads, headDim}); }
SharedArray splitCache() { return newFloat32Array({1, PocketTtsConstants::kvCacheMaxLen, heads, headDim}); }

SharedArray positionHolding(float rows) {
    SharedArray position = newFloat32Array({1});
    *static_cast<float*>(position->dataPointer()) = rows;
    return position;
}

// `at` and `count` are in floats and index the destination's raw buffer, so the destination is
// taken as contiguous.
void copyFloats(const float* source, std::int64_t count, MLMultiArray& destination, std::int64_t at) {
    std::memcpy(static_cast<float*>(destination.dataPointer()) + at, source,
                static_cast<size_t>(count) * sizeof(float));
}

// A new contiguous array of the same shape and type holding every element.
SharedArray deepCopy(const MLMultiArray& source) {
    auto copy = std::make_shared<MLMultiArray>(source.shape(), source.dataType());
    // The stride-aware copy is used only when the innermost stride is 1; any other layout is
    // copied one logical element at a time.
    if (!source.shape().empty() && source.strides().back() == 1) {
        ANEMemoryUtils::strideAwareCopy(source, *copy);
    } else {
        for (std::int64_t i = 0; i < source.count(); ++i) copy->setValue(i, source.value(i));
    }
    return copy;
}

std::vector<SharedArray> deepCopies(const std::vector<SharedArray>& arrays) {
    std::vector<SharedArray> copies;
    copies.reserve(arrays.size());
    for (const SharedArray& array : arrays) copies.push_back(deepCopy(*array));
    return copies;
}

// Puts `array` in place of `slot`, keeping the array it replaces as the spare.
void adopt(SharedArray& slot, const SharedArray& array, std::vector<SharedArray>& spares, size_t layer) {
    // Grows the spare list with nulls so that `layer` can be indexed.
    if (spares.size() <= layer) spares.resize(layer + 1);
    // exchange puts `array` in the slot and returns the old array, which becomes the spare.
    spares[layer] = std::exchange(slot, array);
}

}  // namespace

// vCaches is emplaced before the loop, so a split state with zero layers still has an empty
// vector.
KVCacheState emptyKVCacheState(std::int64_t layers, bool splitKV) {
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        state.caches.push_back(splitKV ? splitCache() : jointCache());
        if (splitKV) state.vCaches->push_back(splitCache());
        state.positions.push_back(positionHolding(0.0f));
    }
    return state;
}

KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers, bool splitKV) {
    const auto snapshotLayers = static_cast<std::int64_t>(snapshot.layers.size());
    // Checked first, so that indexing snapshot.layers below cannot go past its end.
    if (snapshotLayers != layers)
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(snapshotLayers) +
                                               " != model layer count " + std::to_string(layers));
    const std::int64_t rows = snapshot.cacheSeqLen;
    if (rows > PocketTtsConstants::kvCacheMaxLen)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(rows) +
                                               " exceeds model capacity " +
                                               std::to_string(PocketTtsConstants::kvCacheMaxLen));

    KVCacheState state = emptyKVCacheState(layers, splitKV);
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        const PocketTtsVoiceCacheSnapshot::LayerCache& stored = snapshot.layers[static_cast<size_t>(layer)];
        const auto count = static_cast<std::int64_t>(stored.cache.size());
        // Floats per half: a snapshot of 100 rows gives 102400, so each stored layer must hold
        // 204800 (keys, then values).
        const std::int64_t halfCount = rows * rowValues;
        if (count != 2 * halfCount)
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(layer) + " has " +
                                                   std::to_string(count) + " floats, expected " +
                                                   std::to_string(2 * halfCount));
        // A position past the cache would make the next model call write outside it.
        if (stored.offset < 0 || stored.offset > PocketTtsConstants::kvCacheMaxLen)
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(layer) + " offset " +
                                                   std::to_string(stored.offset) + " outside 0.." +
                                                   std::to_string(PocketTtsConstants::kvCacheMaxLen));
        const float* keys = stored.cache.data();
        // The stored layer keeps the keys in its first half and the values in its second.
        const float* values = keys + halfCount;
        MLMultiArray& cache = *state.caches[static_cast<size_t>(layer)];
        // Rows from cacheSeqLen up to kvCacheMaxLen keep the zeros the empty state was made with.
        copyFloats(keys, halfCount, cache, 0);
        if (splitKV)
            copyFloats(values, halfCount, *(*state.vCaches)[static_cast<size_t>(layer)], 0);
        else
            copyFloats(values, halfCount, cache, PocketTtsConstants::kvCacheMaxLen * rowValues);
        *static_cast<float*>(state.positions[static_cast<size_t>(layer)]->dataPointer()) =
            static_cast<float>(stored.offset);
    }
    return state;
}

KVCacheState cloneKVCacheState(const KVCacheState& state) {
    KVCacheState clone;
    clone.caches = deepCopies(state.caches);
    // The spares are left empty in the clone.
    if (state.vCaches) clone.vCaches = deepCopies(*state.vCaches);
    clone.positions = deepCopies(state.positions);
    return clone;
}

SharedArray createConditioningToken(std::span<const float> source, std::int64_t offset, std::int64_t dim) {
    const auto available = static_cast<std::int64_t>(source.size());
    // Compares dim with available − offset rather than offset + dim, so large values cannot
    // overflow the sum.
    if (offset < 0 || dim < 0 || offset > available || dim > available - offset)
        throw PocketTTSError::processingFailed("conditioning source has " + std::to_string(available) +
                                               " values, needs " + std::to_string(offset + dim));
    SharedArray token = newFloat32Array({1, 1, dim});
    copyFloats(source.data() + offset, dim, *token, 0);
    return token;
}

SharedArray reshapeToFlat(const MLMultiArray& array, std::int64_t dim) {
    if (dim < 0 || array.count() < dim)
        throw PocketTTSError::processingFailed("model output has " + std::to_string(array.count()) +
                                               " values, expected at least " + std::to_string(dim));
    SharedArray flat = newFloat32Array({1, dim});
    auto* target = static_cast<float*>(flat->dataPointer());
    // An output of exactly dim elements is copied straight into the result; a larger one is copied
    // whole into a temporary and then cut to its first dim values.
    if (array.count() == dim) {
        coreml::copyLogicalElements(array, target);
    } else {
        std::vector<float> all(static_cast<size_t>(array.count()));
        coreml::copyLogicalElements(array, all.data());
        std::copy_n(all.begin(), dim, target);
    }
    return flat;
}

void addCacheInputs(std::map<std::string, coreml::MLFeatureValue>& inputs, const KVCacheState& state,
                    std::int64_t layers) {
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        const auto i = static_cast<size_t>(layer);
        const std::string index = std::to_string(layer);
        // The input names follow the state's layout, not the layer keys.
        if (state.vCaches) {
            inputs.insert_or_assign("k_cache" + index, coreml::MLFeatureValue(state.caches[i]));
            inputs.insert_or_assign("v_cache" + index, coreml::MLFeatureValue((*state.vCaches)[i]));
        } else {
            inputs.insert_or_assign("cache" + index, coreml::MLFeatureValue(state.caches[i]));
        }
        inputs.insert_or_assign("position" + index, coreml::MLFeatureValue(state.positions[i]));
    }
}

void adoptCacheOutputs(KVCacheState& state, const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel,
                       const std::function<SharedArray(CacheOutput kind, size_t layer)>& output) {
    // Fetches one output and throws when the prediction lacks it.
    const auto required = [&](CacheOutput kind, size_t layer, const std::string& name, const char* label) {
        SharedArray array = output(kind, layer);
        if (!array) throw PocketTTSError::processingFailed("Missing " + modelLabel + " " + label + " output: " + name);
        return array;
    };
    // Loops over the cache keys, indexing state.caches, state.positions and positionKeys for each
    // one, so all of them need at least as many entries as cacheKeys.
    for (size_t i = 0; i < layerKeys.cacheKeys.size(); ++i) {
        const SharedArray cache = required(CacheOutput::cache, i, layerKeys.cacheKeys[i], "cache");
        const SharedArray position = required(CacheOutput::position, i, layerKeys.positionKeys[i], "position");
        // Both the cache and the position are fetched before either is adopted, so a missing
        // position leaves this layer untouched; a missing value cache throws after this layer's
        // cache and position are already replaced.
        adopt(state.caches[i], cache, state.spares.caches, i);
        adopt(state.positions[i], position, state.spares.positions, i);
        if (layerKeys.vCacheKeys) {
            const SharedArray vCache = required(CacheOutput::vCache, i, (*layerKeys.vCacheKeys)[i], "v-cache");
            // The value-cache output is required whenever the keys name one, but is adopted only
            // into a state that has vCaches.
            if (state.vCaches) adopt((*state.vCaches)[i], vCache, state.spares.vCaches, i);
        }
    }
}

void extractCacheOutputs(const coreml::MLFeatureProvider& outputs, KVCacheState& state,
                         const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel) {
    adoptCacheOutputs(state, layerKeys, modelLabel, [&](CacheOutput kind, size_t layer) -> SharedArray {
        // A value-cache name is looked up only for CacheOutput::vCache, which adoptCacheOutputs
        // asks for only when vCacheKeys is present.
        const std::string& name = kind == CacheOutput::cache      ? layerKeys.cacheKeys[layer]
                                  : kind == CacheOutput::position ? layerKeys.positionKeys[layer]
                                                                  : (*layerKeys.vCacheKeys)[layer];
        const std::optional<coreml::MLFeatureValue> value = outputs.featureValue(name);
        // An absent output, or one that holds no multi-array, comes back as null, which the
        // required check turns into processingFailed.
        return value ? value->multiArrayValue() : nullptr;
    });
}

bool spareFitsOutput(const SharedArray& spare, const coreml::MLFeatureDescription* output) {
    // A use count of 1 means the spares list alone holds the array, so the runtime writing into it
    // changes no array still in use.
    return spare && spare.use_count() == 1 && output && output->multiArrayConstraint &&
           output->multiArrayConstraint->shape == spare->shape();
}

std::map<std::string, SharedArray> cacheOutputBackings(const KVCacheState& state, const PocketTtsLayerKeys& layerKeys,
                                                       const coreml::MLModel& model) {
    const auto& outputs = model.modelDescription().outputDescriptionsByName;
    std::map<std::string, SharedArray> backings;
    const auto offer = [&](const std::vector<SharedArray>& spares, const std::vector<std::string>& names) {
        // Only names that have a spare at the same index are offered; the others get no backing.
        for (size_t i = 0; i < names.size() && i < spares.size(); ++i) {
            const auto output = outputs.find(names[i]);
            if (spareFitsOutput(spares[i], output == outputs.end() ? nullptr : &output->second))
                backings.emplace(names[i], spares[i]);
        }
    };
    // Each name is offered at most once, because emplace keeps the first entry for a name.
    offer(state.spares.caches, layerKeys.cacheKeys);
    if (layerKeys.vCacheKeys) offer(state.spares.vCaches, *layerKeys.vCacheKeys);
    offer(state.spares.positions, layerKeys.positionKeys);
    return backings;
}

}  // namespace vokaline::PocketTtsSynthesizer
