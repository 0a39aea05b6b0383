#include "ModelFixtures.h"
#include "Platform/ONNX/WeightShare.h"

#include <gtest/gtest.h>

using namespace lorvane::testing;
using coreml::MLDictionaryFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLModel;
using coreml::MLModelConfiguration;

namespace {

constexpr int64_t width = 4096;

std::shared_ptr<MLModel> loadFunction(const std::string& name) {
    MLModelConfiguration configuration;
    configuration.functionName = name;
    return MLModel::load(modelFixture("SharedWeights.mlmodelc"), configuration);
}

// The fixture's weight: whole multiples of 1/64, so every sum below is exact.
double weightAt(int64_t row, int64_t column) { return static_cast<double>((7 * row + 13 * column) % 17 - 8) / 64; }

}  // namespace

// Both functions name the 64 MiB weight "w" with the same bytes and a bias
// "b" with other bytes: the weight is packed once and read by both, each
// reads its own bias, and the packed weight goes with the last function.
TEST(MLModelSharedWeights, FunctionsHoldTheWeightsTheyShareOnceUntilTheLastGoes) {
    std::vector<float> x(width);
    for (int64_t i = 0; i < width; ++i) x[static_cast<size_t>(i)] = static_cast<float>(i % 5 - 2);
    std::vector<double> product(width, 0.0);
    for (int64_t i = 0; i < width; ++i)
        for (int64_t j = 0; j < width; ++j)
            product[static_cast<size_t>(j)] += x[static_cast<size_t>(i)] * weightAt(i, j);
    const MLDictionaryFeatureProvider input({{"x", MLFeatureValue(floatArray({1, width}, x))}});
    const auto expectResults = [&](const MLModel& model, double bias) {
        const auto y = valuesOf(*model.prediction(input)->featureValue("y")->multiArrayValue());
        ASSERT_EQ(y.size(), product.size());
        for (size_t j = 0; j < y.size(); ++j) ASSERT_EQ(y[j], product[j] + bias) << "column " << j;
    };

    const size_t before = onnxgraph::packedWeightBytes();
    auto plus = loadFunction("plus");
    const size_t packed = onnxgraph::packedWeightBytes() - before;
    EXPECT_GE(packed, size_t(width * width * sizeof(float)));
    auto minus = loadFunction("minus");
    EXPECT_EQ(onnxgraph::packedWeightBytes() - before, packed);
    expectResults(*plus, 1.0);
    expectResults(*minus, -2.0);

    plus.reset();
    EXPECT_EQ(onnxgraph::packedWeightBytes() - before, packed);
    expectResults(*minus, -2.0);
    minus.reset();
    EXPECT_EQ(onnxgraph::packedWeightBytes(), before);
}
