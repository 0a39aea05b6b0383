#pragma once

#include "Platform/CoreML/MLFeatureValue.h"
#include "Platform/CoreML/MLMultiArray.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace coreml {
struct MLFeatureDescription;
class MLFeatureProvider;
class MLModel;
}  // namespace coreml

namespace vokaline {

struct PocketTtsLayerKeys;
struct PocketTtsVoiceCacheSnapshot;

namespace PocketTtsSynthesizer {

using SharedArray = std::shared_ptr<coreml::MLMultiArray>;

// The flow-LM transformer's key/value cache, held outside the models as
// arrays the models take as inputs and return updated as outputs. Copying the
// state shares the arrays; cloneKVCacheState deep-copies them.
struct KVCacheState {
    // Per layer. Joint layout [2, 1, 512, 16, 64] (keys, then values); split
    // layout [1, 512, 16, 64], the keys alone.
    std::vector<SharedArray> caches;
    // The values per layer in the split layout; absent in the joint one.
    std::optional<std::vector<SharedArray>> vCaches;
    // Per layer, [1]: the rows filled so far (the next write position).
    std::vector<SharedArray> positions;

    // The arrays the last extraction replaced, per layer (null where none):
    // offered to the next prediction as output backings so that the runtime
    // writes into them instead of allocating and zeroing fresh caches. Never
    // read.
    struct Spares {
        std::vector<SharedArray> caches;
        std::vector<SharedArray> vCaches;
        std::vector<SharedArray> positions;
    };
    Spares spares;
};

// Zero-filled Float32 caches and [1] positions holding 0 for `layers` layers;
// vCaches is present (possibly empty) exactly when splitKV.
KVCacheState emptyKVCacheState(std::int64_t layers, bool splitKV);

// A cache holding a shipped voice's snapshot: rows 0 … S − 1 of each layer's
// keys and values, the rest zero, and each layer's stored offset as its
// position. Throws PocketTTSError::processingFailed for a snapshot whose
// layer count, length, layer sizes or offsets do not fit the model.
KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers, bool splitKV);

// A copy sharing nothing with `state`: new contiguous arrays of the same
// shapes and types holding every element. Makes no spares.
KVCacheState cloneKVCacheState(const KVCacheState& state);

// Values offset … offset + dim − 1 of `source` as a Float32 [1, 1, dim]
// array; processingFailed when the source is shorter.
SharedArray createConditioningToken(std::span<const float> source, std::int64_t offset, std::int64_t dim);

// The first `dim` logical elements of `array`, any type and layout, as a
// Float32 [1, dim] array; processingFailed when it has fewer.
SharedArray reshapeToFlat(const coreml::MLMultiArray& array, std::int64_t dim);

// "cache<i>" and "position<i>", or "k_cache<i>", "v_cache<i>" and
// "position<i>" when the state has vCaches, for the first `layers` layers.
void addCacheInputs(std::map<std::string, coreml::MLFeatureValue>& inputs, const KVCacheState& state,
                    std::int64_t layers);

// Adopts the updated caches, value caches and positions that a prediction
// returned under the layer keys' names (the returned arrays themselves, no
// copy). A missing output throws processingFailed("Missing <modelLabel> …")
// with the layers before it already replaced.
void extractCacheOutputs(const coreml::MLFeatureProvider& outputs, KVCacheState& state,
                         const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel);

// The same for a prediction read by position: `output` gives a layer's
// updated array of that kind, or null when the prediction lacks it.
enum class CacheOutput { cache, position, vCache };
void adoptCacheOutputs(KVCacheState& state, const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel,
                       const std::function<SharedArray(CacheOutput kind, size_t layer)>& output);

// Whether a spare array may back a model output: nothing else holds it and
// the output (null when the model has none of that name) is declared with
// its shape.
bool spareFitsOutput(const SharedArray& spare, const coreml::MLFeatureDescription* output);

// The state's spare arrays as output backings for `model`, under its output
// names, leaving out a spare something else still holds and a name the model
// lacks or declares with another shape.
std::map<std::string, SharedArray> cacheOutputBackings(const KVCacheState& state, const PocketTtsLayerKeys& layerKeys,
                                                       const coreml::MLModel& model);

}  // namespace PocketTtsSynthesizer
}  // namespace vokaline
