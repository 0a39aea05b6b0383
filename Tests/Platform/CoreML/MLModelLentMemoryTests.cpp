/*
 * Checks how predictions share memory with the caller. Input arrays are read where they lie,
 * outputs never alias inputs, and output backings from MLPredictionOptions come back as the result
 * arrays. Arrays are freed along with their last holder. Input copies are counted with
 * onnxgraph::tensorBufferAllocationCount and heap use with lorvane::benchmarks::allocationCount.
 * Backings must act as if every input were read first, even when a backing is itself an input, and
 * a result the caller keeps must not be refilled by later predictions.
 */
#include "AllocationCounter.h"
#include "ModelFixtures.h"
#include "Platform/ONNX/Tensor.h"

#include <cstring>

#include <gtest/gtest.h>

using namespace lorvane::testing;
using coreml::MLDictionaryFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLModel;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using coreml::MLPredictionOptions;

namespace {

// Input i of the pass-through graph: element e holds i * 1000 + e % 997.
std::map<std::string, MLFeatureValue> passThroughInputs(std::vector<std::shared_ptr<MLMultiArray>>& arrays) {
    std::map<std::string, MLFeatureValue> inputs;
    // Cleared so that arrays[i] is always input i.
    arrays.clear();
    // 24 inputs, "in0" to "in23", each 2 x 1 x 512 x 16 x 64 = 1,048,576 floats; for example,
    // element 1000 of input 3 holds 3000 + 3 = 3003.
    for (int i = 0; i < 24; ++i) {
        auto array =
            std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 1, 512, 16, 64}, MLMultiArrayDataType::Float32);
        auto* data = static_cast<float*>(array->dataPointer());
        for (int64_t e = 0; e < array->count(); ++e) data[e] = static_cast<float>(i * 1000 + e % 997);
        arrays.push_back(array);
        inputs.emplace("in" + std::to_string(i), MLFeatureValue(array));
    }
    return inputs;
}

MLDictionaryFeatureProvider scaleInput(const std::shared_ptr<MLMultiArray>& x) {
    return MLDictionaryFeatureProvider({{"x", MLFeatureValue(x)}});
}

}  // namespace

TEST(MLModelLentMemory, CallerInputsAreReadInPlaceAndLeftUnchanged) {
    const auto model = MLModel::load(modelFixture("PassThrough24.mlmodelc"));
    std::vector<std::shared_ptr<MLMultiArray>> arrays;
    MLDictionaryFeatureProvider input(passThroughInputs(arrays));
    std::vector<std::string> before;
    for (const auto& array : arrays)
        before.emplace_back(static_cast<const char*>(array->dataPointer()), array->count() * sizeof(float));
    const uint64_t buffers = onnxgraph::tensorBufferAllocationCount();
    const auto result = model->prediction(input);
    EXPECT_EQ(onnxgraph::tensorBufferAllocationCount(), buffers) << "inputs were copied into buffers of their own";
    for (int i = 0; i < 24; ++i) {
        const auto out = result->featureValue("out" + std::to_string(i))->multiArrayValue();
        // The pass-through output is an array of its own, not the input lent to the graph.
        EXPECT_NE(out->dataPointer(), arrays[size_t(i)]->dataPointer());
        EXPECT_EQ(std::memcmp(out->dataPointer(), before[size_t(i)].data(), before[size_t(i)].size()), 0) << i;
        EXPECT_EQ(std::memcmp(arrays[size_t(i)]->dataPointer(), before[size_t(i)].data(), before[size_t(i)].size()), 0)
            << i;
    }
}

TEST(MLModelLentMemory, FreedInputsAreNeverTouchedByLaterPredictions) {
    // Under AddressSanitizer a slot still holding the first input would be a
    // use after free in the second prediction.
    const auto model = MLModel::load(modelFixture("Scale.mlmodelc"));
    // Every element is 1.0; this buffer is lent to one prediction and then freed.
    auto first = floatArray({1, 640, 1}, std::vector<float>(640, 1.0f));
    model->prediction(scaleInput(first));
    first.reset();
    const auto second = floatArray({1, 640, 1}, std::vector<float>(640, 2.0f));
    // Every x is 2.0, so y at element 7 is 2 * 2 + 1 = 5.
    EXPECT_EQ(model->prediction(scaleInput(second))->featureValue("y")->multiArrayValue()->value(7), 5.0);
}

TEST(MLModelLentMemory, AnInputThatIsAlsoABackingOrCrossedBackingsGiveTheCopiedResult) {
    // Backings that are the very inputs of outputs crossing over: out_a =
    // in_b backed by in_a, out_b = in_a backed by in_b.
    const auto model = MLModel::load(modelFixture("Crossed.mlmodelc"));
    const auto a = floatArray({4}, {1, 2, 3, 4});
    const auto b = floatArray({4}, {5, 6, 7, 8});
    MLPredictionOptions options;
    // Each output is backed by the other output's input array.
    options.outputBackings = {{"out_a", a}, {"out_b", b}};
    const auto result = model->prediction(
        MLDictionaryFeatureProvider({{"in_a", MLFeatureValue(a)}, {"in_b", MLFeatureValue(b)}}), options);
    // The result hands back the backing array itself.
    EXPECT_EQ(result->featureValue("out_a")->multiArrayValue(), a);
    // a now holds in_b's old values and b holds in_a's, as if both inputs were read before either
    // backing was written.
    EXPECT_EQ(valuesOf(*a), (std::vector<double>{5, 6, 7, 8}));
    EXPECT_EQ(valuesOf(*b), (std::vector<double>{1, 2, 3, 4}));
}

TEST(MLModelLentMemory, ReusedBackingsComeBackAndAreFreedWithTheirLastHolder) {
    const auto model = MLModel::load(modelFixture("Scale.mlmodelc"));
    // The options are shared so the test can drop its own hold on them later.
    auto options = std::make_shared<MLPredictionOptions>();
    auto backing = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 640, 1}, MLMultiArrayDataType::Float32);
    options->outputBackings["y"] = backing;
    std::shared_ptr<coreml::MLFeatureProvider> kept;
    for (int i = 0; i < 10; ++i) {
        const auto result =
            model->prediction(scaleInput(floatArray({1, 640, 1}, std::vector<float>(640, float(i)))), *options);
        EXPECT_EQ(result->featureValue("y")->multiArrayValue(), backing);
        // x is i at every element, so element 3 of y is 2i + 1, for example 19 when i is 9.
        EXPECT_EQ(backing->value(3), 2.0 * i + 1);
    }
    // An unbacked output kept by the caller is never filled again.
    kept = model->prediction(scaleInput(floatArray({1, 640, 1}, std::vector<float>(640, 1.0f))));
    // Each of these gives 19, so the kept array would show 19 if any of them wrote into it.
    for (int i = 0; i < 3; ++i) model->prediction(scaleInput(floatArray({1, 640, 1}, std::vector<float>(640, 9.0f))));
    EXPECT_EQ(kept->featureValue("y")->multiArrayValue()->value(0), 3.0);

    // Once the caller drops the result and the options, the backing goes at once.
    std::weak_ptr<MLMultiArray> watched = backing;
    auto last = model->prediction(scaleInput(floatArray({1, 640, 1}, std::vector<float>(640, 0.0f))), *options);
    backing.reset();
    options.reset();
    EXPECT_FALSE(watched.expired()) << "the result still hands the backing back";
    last.reset();
    EXPECT_TRUE(watched.expired());

    // A settled stream makes no allocation for its results.
    const auto x = floatArray({1, 640, 1}, std::vector<float>(640, 1.0f));
    const MLDictionaryFeatureProvider input = scaleInput(x);
    // Warm-up predictions let the model settle its buffers before counting starts.
    for (int i = 0; i < 3; ++i) model->prediction(input);
    const int64_t allocations = lorvane::benchmarks::allocationCount();
    for (int i = 0; i < 5; ++i) model->prediction(input);
    // Five more predictions on the same input, with their results dropped, make no allocation at
    // all.
    EXPECT_EQ(lorvane::benchmarks::allocationCount() - allocations, 0);
}
