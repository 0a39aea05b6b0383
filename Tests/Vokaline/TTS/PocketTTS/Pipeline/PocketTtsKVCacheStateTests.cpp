/*
 * Tests the PocketTTS key/value cache state helpers against in-memory arrays and one compiled
 * fixture model. Each test builds a KVCacheState, either empty, restored from a voice snapshot or
 * assembled by hand, then drives one helper and checks shapes, element values and whether arrays
 * are shared or copied. Two layouts run through these tests. In the joint layout one [2, 1, 512,
 * 16, 64] array per layer holds keys then values; in the split layout keys and values sit in
 * separate [1, 512, 16, 64] arrays. The spares test needs extraction to run first, because only
 * arrays that extraction replaced are offered back.
 */
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "PocketTtsFixturePack.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceCacheSnapshot.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsKVCacheState.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"
#include "TestPaths.h"

#include <filesystem>
#include <functional>
#include <numeric>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

using namespace PocketTtsSynthesizer;
using namespace vokaline::testing;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;
using Features = std::map<std::string, coreml::MLFeatureValue>;

// 512 cache rows of 16 × 64 = 1024 floats each; the first index picks keys (0) or values (1), so
// the values half starts at flat index 512 × 1024 = 524288.
const Shape joint = {2, 1, 512, 16, 64};
// The split layout drops that leading index; keys and values each get one array of this shape.
const Shape split = {1, 512, 16, 64};

SharedArray sharedArray(Shape shape, MLMultiArrayDataType type = MLMultiArrayDataType::Float32) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

// A [rows, columns] Float32 array whose rows are padded to `stride` elements, value i at logical index i.
SharedArray paddedCounting(std::int64_t rows, std::int64_t columns, std::int64_t stride) {
    // Storage covers every padded row, rows × stride floats, so 3 × 5 with stride 16 holds 48
    // floats of which 15 are logical elements.
    auto* storage = new float[static_cast<size_t>(rows * stride)];
    // Padding slots keep -1, so a copy that reads raw storage instead of following the strides
    // picks up -1 where a counting value was expected.
    std::fill_n(storage, rows * stride, -1.0f);
    // The array owns the buffer through the deleter; strides {stride, 1} place element (r, c) at r
    // × stride + c.
    auto padded =
        std::make_shared<MLMultiArray>(storage, Shape{rows, columns}, MLMultiArrayDataType::Float32, Shape{stride, 1},
                                       [](void* bytes) { delete[] static_cast<float*>(bytes); });
    // Logical index 7 of a 3 × 5 array is (1, 2), stored at offset 1 × 16 + 2 = 18.
    for (std::int64_t i = 0; i < padded->count(); ++i) padded->setValue(i, double(i));
    return padded;
}

// Builds a snapshot of `layers` layers, each holding rows × 1024 key floats followed by rows ×
// 1024 value floats.
PocketTtsVoiceCacheSnapshot snapshot(std::int64_t layers, std::int64_t rows) {
    PocketTtsVoiceCacheSnapshot stored;
    stored.cacheSeqLen = rows;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        std::vector<float> cache(static_cast<size_t>(rows * 2048));
        // Keys count up from layer * 10000; values from -(layer * 10000) - 1 down.
        for (std::int64_t i = 0; i < rows * 1024; ++i) {
            cache[static_cast<size_t>(i)] = float(layer * 10000 + i);
            // For layer 1, value slot 0 holds -(10000 + 0) - 1 = -10001; the extra -1 keeps layer
            // 0's first value (-1) distinct from its first key (0).
            cache[static_cast<size_t>(rows * 1024 + i)] = -float(layer * 10000 + i) - 1;
        }
        // Offsets of 3 + layer differ from rows, so the restore test can tell the stored offset
        // from the sequence length.
        stored.layers.push_back({std::move(cache), 3 + layer});
    }
    return stored;
}

float valueAt(const SharedArray& values, std::int64_t index) { return static_cast<float>(values->value(index)); }

// An empty state holds one cache and one [1] position per layer, each position starting at 0.
TEST(PocketTtsKVCacheState, EmptyStatesInBothLayouts) {
    const KVCacheState jointState = emptyKVCacheState(2, false);
    ASSERT_EQ(jointState.caches.size(), 2u);
    EXPECT_FALSE(jointState.vCaches.has_value());
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(jointState.caches[i]->shape(), joint);
        EXPECT_EQ(jointState.caches[i]->dataType(), MLMultiArrayDataType::Float32);
        EXPECT_EQ(jointState.positions[i]->shape(), Shape{1});
        EXPECT_EQ(valueAt(jointState.positions[i], 0), 0.0f);
    }
    EXPECT_NE(jointState.caches[0], jointState.caches[1]);

    const KVCacheState splitState = emptyKVCacheState(2, true);
    ASSERT_TRUE(splitState.vCaches.has_value());
    ASSERT_EQ(splitState.vCaches->size(), 2u);
    EXPECT_EQ(splitState.caches[1]->shape(), split);
    EXPECT_EQ((*splitState.vCaches)[1]->shape(), split);
    // With zero layers the split layout still yields an empty vCaches list rather than an absent
    // one.
    EXPECT_EQ(emptyKVCacheState(0, true).vCaches, std::vector<SharedArray>{});
}

TEST(PocketTtsKVCacheState, SnapshotsRestoreKeysValuesAndOffsets) {
    // Two layers of five rows restored into the joint layout: layer 1's keys start at 10000 and
    // its values at -10001.
    const KVCacheState restored = kvCacheStateFromSnapshot(snapshot(2, 5), 2, false);
    const SharedArray& layer1 = restored.caches[1];
    EXPECT_EQ(valueAt(layer1, 0), 10000.0f);
    // Last stored key: 10000 + 5 × 1024 - 1 = 15119.
    EXPECT_EQ(valueAt(layer1, 5 * 1024 - 1), 10000.0f + 5 * 1024 - 1);
    EXPECT_EQ(valueAt(layer1, 5 * 1024), 0.0f);     // rows 5 … 511 of the keys stay zero
    EXPECT_EQ(valueAt(layer1, 524288), -10001.0f);  // the values half
    // Values are likewise written only for the stored rows, so the first value slot past row 4
    // stays zero.
    EXPECT_EQ(valueAt(layer1, 524288 + 5 * 1024), 0.0f);
    EXPECT_EQ(valueAt(restored.positions[0], 0), 3.0f);  // the stored offset, not the length
    EXPECT_EQ(valueAt(restored.positions[1], 0), 4.0f);

    // In the split layout key 7 of layer 0 is 7 and its value is -(0 + 7) - 1 = -8, each read from
    // its own array.
    const KVCacheState splitState = kvCacheStateFromSnapshot(snapshot(1, 5), 1, true);
    EXPECT_EQ(valueAt(splitState.caches[0], 7), 7.0f);
    EXPECT_EQ(valueAt((*splitState.vCaches)[0], 7), -8.0f);
    EXPECT_EQ(valueAt((*splitState.vCaches)[0], 5 * 1024), 0.0f);

    // A snapshot that fills all 512 rows is accepted.
    EXPECT_NO_THROW(kvCacheStateFromSnapshot(snapshot(1, 512), 1, false));
}

TEST(PocketTtsKVCacheState, SnapshotsThatDoNotFitTheModelAreRefused) {
    // 4 rows × 2048 = 8192 floats; dropping one leaves layer 1 one short.
    PocketTtsVoiceCacheSnapshot shortSecond = snapshot(2, 4);
    shortSecond.layers[1].cache.pop_back();
    PocketTtsVoiceCacheSnapshot negativeOffset = snapshot(2, 4);
    negativeOffset.layers[1].offset = -1;
    PocketTtsVoiceCacheSnapshot offsetPastCache = snapshot(1, 4);
    offsetPastCache.layers[0].offset = 513;
    PocketTtsVoiceCacheSnapshot fullOffset = snapshot(1, 4);
    // An offset equal to the capacity, 512, still lies inside the accepted range 0..512.
    fullOffset.layers[0].offset = 512;

    // Each case pairs a snapshot and a model layer count with the exact error text, or "no error"
    // for the one that loads.
    const std::vector<std::tuple<PocketTtsVoiceCacheSnapshot, std::int64_t, std::string>> cases = {
        {snapshot(6, 1), 24, "voice snapshot layer count 6 != model layer count 24"},
        {snapshot(1, 513), 1, "voice snapshot seqLen 513 exceeds model capacity 512"},
        {shortSecond, 2, "voice snapshot layer 1 has 8191 floats, expected 8192"},
        {negativeOffset, 2, "voice snapshot layer 1 offset -1 outside 0..512"},
        {offsetPastCache, 1, "voice snapshot layer 0 offset 513 outside 0..512"},
        {fullOffset, 1, "no error"},
    };
    for (const auto& [stored, layers, message] : cases)
        EXPECT_EQ(processingFailure([&] { kvCacheStateFromSnapshot(stored, layers, false); }), message);
}

TEST(PocketTtsKVCacheState, ClonesCopyEveryElementOfEveryTypeAndLayout) {
    // The state mixes element types and memory layouts, so each kind of source array goes through
    // the clone once.
    KVCacheState state;
    const SharedArray half = sharedArray({4, 8}, MLMultiArrayDataType::Float16);
    const SharedArray wide = sharedArray({3, 5}, MLMultiArrayDataType::Double);
    const SharedArray padded = paddedCounting(3, 5, 16);
    // A transposed view: its innermost stride is not 1.
    auto* transposedStorage = new float[15];
    const auto transposed =
        std::make_shared<MLMultiArray>(transposedStorage, Shape{5, 3}, MLMultiArrayDataType::Float32, Shape{1, 5},
                                       [](void* bytes) { delete[] static_cast<float*>(bytes); });
    // Quarters up to 7.75 are exact in Float16, so the equality checks need no tolerance.
    for (std::int64_t i = 0; i < 32; ++i) half->setValue(i, double(i) / 4);
    // 1e10 + i needs Double: Float32 values near 1e10 are 1024 apart, so a copy through float
    // would fail the equality checks below.
    for (std::int64_t i = 0; i < 15; ++i) wide->setValue(i, 1e10 + double(i));
    // Raw storage is written directly, so logical element (r, c) of the transposed view holds r +
    // 5c.
    for (std::int64_t i = 0; i < 15; ++i) transposedStorage[i] = float(i);
    state.caches = {half, padded};
    state.vCaches = std::vector<SharedArray>{wide};
    state.positions = {transposed};

    const KVCacheState clone = cloneKVCacheState(state);
    const std::vector<std::pair<SharedArray, SharedArray>> pairs = {{half, clone.caches[0]},
                                                                    {padded, clone.caches[1]},
                                                                    {wide, (*clone.vCaches)[0]},
                                                                    {transposed, clone.positions[0]}};
    for (const auto& [source, copy] : pairs) {
        EXPECT_NE(source, copy);
        EXPECT_EQ(copy->shape(), source->shape());
        EXPECT_EQ(copy->dataType(), source->dataType());
        // Copies come out contiguous even when the source is padded or transposed.
        EXPECT_TRUE(copy->isContiguous());
        for (std::int64_t i = 0; i < source->count(); ++i) ASSERT_EQ(copy->value(i), source->value(i)) << i;
    }
    // Writing to the sources after cloning leaves the clone unchanged: it still reads 3 / 4 = 0.75
    // and 14.
    half->setValue(3, 100.0);
    padded->setValue(14, 100.0);
    EXPECT_EQ(clone.caches[0]->value(3), 0.75);
    EXPECT_EQ(clone.caches[1]->value(14), 14.0);
    // A clone starts with no spares.
    EXPECT_TRUE(clone.spares.caches.empty());
}

TEST(PocketTtsKVCacheState, CacheInputsFollowTheStatesOwnLayout) {
    Features jointInputs;
    const KVCacheState jointState = emptyKVCacheState(3, false);
    // Only the first two of three layers are added, so layer 2 gets no inputs.
    addCacheInputs(jointInputs, jointState, 2);
    EXPECT_EQ(coreml::MLDictionaryFeatureProvider(jointInputs).featureNames(),
              (std::set<std::string>{"cache0", "cache1", "position0", "position1"}));
    // The input is the state's own array, not a copy.
    EXPECT_EQ(jointInputs.at("cache1").multiArrayValue(), jointState.caches[1]);

    Features splitInputs;
    const KVCacheState splitState = emptyKVCacheState(1, true);
    addCacheInputs(splitInputs, splitState, 1);
    EXPECT_EQ(coreml::MLDictionaryFeatureProvider(splitInputs).featureNames(),
              (std::set<std::string>{"k_cache0", "v_cache0", "position0"}));
    EXPECT_EQ(splitInputs.at("v_cache0").multiArrayValue(), (*splitState.vCaches)[0]);
}

// Builds layer keys by hand; leaving vCaches out means the keys name no value caches.
PocketTtsLayerKeys keys(std::vector<std::string> caches, std::vector<std::string> positions,
                        std::optional<std::vector<std::string>> vCaches = std::nullopt) {
    PocketTtsLayerKeys layerKeys;
    layerKeys.cacheKeys = std::move(caches);
    layerKeys.positionKeys = std::move(positions);
    layerKeys.vCacheKeys = std::move(vCaches);
    return layerKeys;
}

TEST(PocketTtsKVCacheState, ExtractionAdoptsTheReturnedArrays) {
    KVCacheState state = emptyKVCacheState(2, false);
    const SharedArray cache0 = sharedArray(joint, MLMultiArrayDataType::Float16);
    const SharedArray position0 = sharedArray({1});
    const SharedArray vCache0 = sharedArray(split);
    // "number" is an integer rather than a multi-array, and c1 and v1 are absent.
    const coreml::MLDictionaryFeatureProvider outputs(Features{{"c0", cache0},
                                                               {"p0", position0},
                                                               {"v0", vCache0},
                                                               {"p1", sharedArray({1})},
                                                               {"number", coreml::MLFeatureValue(int64_t{1})}});
    const SharedArray originalCache1 = state.caches[1];

    // Layer 0 is adopted (its value cache dropped: the state is joint) before layer 1 fails.
    EXPECT_EQ(processingFailure([&] {
                  extractCacheOutputs(outputs, state, keys({"c0", "c1"}, {"p0", "p1"}, {{"v0", "v1"}}), "flowlm_step");
              }),
              "Missing flowlm_step cache output: c1");
    // Adoption stores the returned array itself, even though it is Float16 while the empty state's
    // caches are Float32.
    EXPECT_EQ(state.caches[0], cache0);
    EXPECT_EQ(state.positions[0], position0);
    EXPECT_EQ(state.caches[1], originalCache1);
    EXPECT_FALSE(state.vCaches.has_value());

    const std::vector<std::pair<PocketTtsLayerKeys, std::string>> failures = {
        {keys({"c0"}, {"number"}), "Missing cond_step position output: number"},
        {keys({"c0"}, {"p0"}, {{"absent"}}), "Missing cond_step v-cache output: absent"},
    };
    for (const auto& [layerKeys, message] : failures)
        EXPECT_EQ(processingFailure([&] { extractCacheOutputs(outputs, state, layerKeys, "cond_step"); }), message);

    KVCacheState splitState = emptyKVCacheState(1, true);
    // A split state keeps the adopted value cache.
    extractCacheOutputs(outputs, splitState, keys({"c0"}, {"p0"}, {{"v0"}}), "cond_prefill");
    EXPECT_EQ((*splitState.vCaches)[0], vCache0);
}

TEST(PocketTtsKVCacheState, SparesBackTheNextPredictionsOutputs) {
    const auto model = coreml::MLModel::load(std::filesystem::path(VOKALINE_POCKET_TTS_FIXTURES_DIR) /
                                             "Discovery/cond_order.mlmodelc");
    // The model declares new_cache_1_x as a cache and transformer as [1, 1, 1024]; it has no "absent".
    const PocketTtsLayerKeys layerKeys = keys({"new_cache_1_x", "transformer"}, {"pos_2", "absent"});
    // Neither a fresh nor a restored state has spares yet, so no backings are offered.
    KVCacheState fresh = emptyKVCacheState(2, false);
    EXPECT_TRUE(cacheOutputBackings(fresh, layerKeys, *model).empty());
    EXPECT_TRUE(cacheOutputBackings(kvCacheStateFromSnapshot(snapshot(2, 1), 2, false), layerKeys, *model).empty());

    KVCacheState state = emptyKVCacheState(2, false);
    // Raw pointers: holding the arrays here would make them shared.
    const MLMultiArray* replacedCache = state.caches[0].get();
    const MLMultiArray* replacedPosition = state.positions[0].get();
    {
        const coreml::MLDictionaryFeatureProvider outputs(Features{{"new_cache_1_x", sharedArray(joint)},
                                                                   {"transformer", sharedArray(joint)},
                                                                   {"pos_2", sharedArray({1})},
                                                                   {"absent", sharedArray({1})}});
        // Extraction swaps in the new arrays; the arrays it replaced become the spares checked
        // next.
        extractCacheOutputs(outputs, state, layerKeys, "cond_prefill");
    }
    {
        // Only two names get backings: the spare for transformer does not fit its declared [1, 1,
        // 1024] shape, and absent is not a model output. The block releases the map's references
        // before the sharing checks below.
        const std::map<std::string, SharedArray> backings = cacheOutputBackings(state, layerKeys, *model);
        ASSERT_EQ(backings.size(), 2u);
        EXPECT_EQ(backings.at("new_cache_1_x").get(), replacedCache);
        EXPECT_EQ(backings.at("pos_2").get(), replacedPosition);
    }

    // Spares that something else still holds are not offered.
    const KVCacheState copy = state;
    EXPECT_TRUE(cacheOutputBackings(state, layerKeys, *model).empty());
    // A clone of the copy carries no spares at all.
    EXPECT_TRUE(cacheOutputBackings(cloneKVCacheState(copy), layerKeys, *model).empty());
}

TEST(PocketTtsKVCacheState, ConditioningTokensAndFlatOutputs) {
    const std::vector<float> source = {0, 1, 2, 3, 4, 5};
    // Takes 3 values starting at index 2, {2, 3, 4}, shaped [1, 1, 3].
    const SharedArray token = createConditioningToken(source, 2, 3);
    EXPECT_EQ(token->shape(), (Shape{1, 1, 3}));
    EXPECT_EQ(valueAt(token, 0), 2.0f);
    EXPECT_EQ(valueAt(token, 2), 4.0f);
    // A start of 4 plus a count of 3 needs 7 values.
    EXPECT_EQ(processingFailure([&] { createConditioningToken(source, 4, 3); }),
              "conditioning source has 6 values, needs 7");

    const SharedArray contiguous = sharedArray({3, 5});
    const SharedArray half = sharedArray({3, 5}, MLMultiArrayDataType::Float16);
    for (std::int64_t i = 0; i < 15; ++i) {
        contiguous->setValue(i, double(i));
        half->setValue(i, double(i));
    }
    // Dense Float32, Float16 and padded sources all flatten to the first 12 logical values, 0..11,
    // in a Float32 [1, 12] array.
    for (const SharedArray& output : {contiguous, half, paddedCounting(3, 5, 16)}) {
        const SharedArray flat = reshapeToFlat(*output, 12);
        EXPECT_EQ(flat->shape(), (Shape{1, 12}));
        EXPECT_EQ(flat->dataType(), MLMultiArrayDataType::Float32);
        std::vector<float> expected(12);
        std::iota(expected.begin(), expected.end(), 0.0f);
        // Reading the raw buffer checks that the result is dense Float32, not only that value()
        // reads correctly.
        const auto* values = static_cast<const float*>(flat->dataPointer());
        EXPECT_EQ(std::vector<float>(values, values + 12), expected);
    }
    // Asking for more values than the output holds fails: 3 × 5 = 15 < 16.
    EXPECT_EQ(processingFailure([&] { reshapeToFlat(*contiguous, 16); }),
              "model output has 15 values, expected at least 16");
}

}  // namespace
}  // namespace vokaline
