/*
 * Compares a model whose input has an open dimension with fixed-shape versions, and checks how
 * open and declared output shapes and layouts are described. featuresFor feeds a repeatable signal
 * into a model's audio input and returns its features output as doubles, which the flexible and
 * fixed preprocessors must produce identically. Buffer reuse is checked through the ONNX layer's
 * tensor allocation counter, and metadata merging through the model description.
 */
#include "ModelFixtures.h"
#include "Platform/ONNX/Tensor.h"

#include <gtest/gtest.h>

using namespace lorvane::testing;
using coreml::MLDictionaryFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLModel;
using coreml::MLMultiArray;

namespace {

std::vector<double> featuresFor(const MLModel& model, int64_t samples) {
    std::vector<float> audio(static_cast<size_t>(samples));
    // (i * 37) % 101 lies in 0 to 100, so samples fall in [-1, 1]. For example, i = 3 gives 111 %
    // 101 = 10, and 10 / 50 - 1 = -0.8.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>((i * 37) % 101) / 50.0f - 1.0f;
    const auto result =
        model.prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue(floatArray({1, samples}, audio))}}));
    const auto features = result->featureValue("features")->multiArrayValue();
    std::vector<double> values;
    for (int64_t i = 0; i < features->count(); ++i) values.push_back(features->value(i));
    return values;
}

}  // namespace

TEST(MLModelShapes, AnOpenInputRunsAtAnySizeAndSettles) {
    const auto flexible = MLModel::load(modelFixture("FlexiblePreprocessor.mlmodelc"));
    const auto& audio = *flexible->modelDescription().inputDescriptionsByName.at("audio").multiArrayConstraint;
    EXPECT_EQ(audio.shape, (std::vector<int64_t>{1, 1}));
    // 17920 comes up twice, so a size seen before must still match its fixed bundle.
    for (int64_t samples : {17920, 16000, 17920}) {
        const auto fixed = MLModel::load(modelFixture("Preprocessor" + std::to_string(samples) + ".mlmodelc"));
        const auto values = featuresFor(*flexible, samples);
        // 8 values per 160 samples: 17920 gives 896, and 16000 gives 800.
        EXPECT_EQ(values.size(), size_t(samples / 160 * 8));
        EXPECT_EQ(values, featuresFor(*fixed, samples)) << samples;
    }
    // Once every size has run, repeating them must allocate no new tensor buffers.
    const uint64_t buffers = onnxgraph::tensorBufferAllocationCount();
    for (int64_t samples : {16000, 17920, 16000, 17920}) featuresFor(*flexible, samples);
    EXPECT_EQ(onnxgraph::tensorBufferAllocationCount(), buffers);
}

TEST(MLModelShapes, OutputsReportOpenDimensionsAndDeclaredShapesAndLayouts) {
    const auto model = MLModel::load(modelFixture("OpenOutputs.mlmodelc"));
    const auto& outputs = model->modelDescription().outputDescriptionsByName;
    const auto& echo = *outputs.at("echo").multiArrayConstraint;
    EXPECT_EQ(echo.shape, (std::vector<int64_t>{2, -1}));
    EXPECT_EQ(echo.shapeConstraint.sizeRangeForDimension[1], (std::pair<int64_t, int64_t>{1, -1}));
    // declared keeps the shape it was given, 0 and -1 included.
    EXPECT_EQ(outputs.at("declared").multiArrayConstraint->shape, (std::vector<int64_t>{0, -1}));
    EXPECT_EQ(model->modelDescription().inputDescriptionsByName.at("x").multiArrayConstraint->shape,
              (std::vector<int64_t>{2, 1}));

    const auto result =
        model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floatArray({2, 3}, {1, 2, 3, 4, 5, 6}))}}));
    const auto doubled = result->featureValue("doubled")->multiArrayValue();
    // doubled comes out with padded rows and strides {16, 1}. Element (1, 2) is 6 * 2 = 12, and
    // slot 16 starts row 1 with 4 * 2 = 8.
    EXPECT_EQ(doubled->strides(), (std::vector<int64_t>{16, 1}));
    EXPECT_EQ(doubled->shape(), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(doubled->value({1, 2}), 12.0);
    EXPECT_EQ(static_cast<const float*>(doubled->dataPointer())[16], 8.0f);
    EXPECT_TRUE(result->featureValue("echo")->multiArrayValue()->isContiguous());
}

TEST(MLModelShapes, CreatorDefinedMetadataMergesTheGraphsAndTheFiles) {
    const auto model = MLModel::load(modelFixture("CreatorMetadata.mlmodelc"));
    const auto& description = model->modelDescription();
    // Entries from the graph and from metadata.json are combined into one map, and shared holds
    // "file" after the merge.
    EXPECT_EQ(description.creatorDefinedMetadata,
              (std::map<std::string, std::string>{{"config", "{\"frame\": 10}"}, {"extra", "1"}, {"shared", "file"}}));
    EXPECT_EQ(description.metadata, (std::map<std::string, std::string>{{"author", "Lorvane tests"}}));
    // A bundle with no such entries gives an empty map.
    EXPECT_TRUE(MLModel::load(modelFixture("Scale.mlmodelc"))->modelDescription().creatorDefinedMetadata.empty());
}
