#include "ModelFixtures.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"

#include <cmath>
#include <random>
#include <thread>

using namespace coreml;
using namespace lorvane::testing;

namespace {

std::shared_ptr<MLMultiArray> randomBlockInput() {
    std::vector<float> values(188 * 1024);
    std::mt19937 generator(7);
    std::normal_distribution<float> normal(0.0f, 0.5f);
    for (float& v : values) v = normal(generator);
    return floatArray({1, 188, 1024}, values);
}

std::vector<float> runBlock(int threadCount, const std::shared_ptr<MLMultiArray>& x) {
    MLModelConfiguration configuration;
    configuration.threadCount = threadCount;
    auto model = MLModel::load(modelFixture("ConformerBlock.mlmodelc"), configuration);
    MLDictionaryFeatureProvider features({{"x", MLFeatureValue(x)}});
    onnxgraph::resetParallelActivity();
    auto output = model->prediction(features);
    auto y = output->featureValue("y")->multiArrayValue();
    std::vector<float> values(static_cast<size_t>(y->count()));
    for (int64_t i = 0; i < y->count(); ++i) values[static_cast<size_t>(i)] = static_cast<float>(y->value(i));
    return values;
}

float largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
    return largest;
}

}  // namespace

TEST(ModelThreadBudget, APredictionKeepsWithinItsThreadCount) {
    const auto input = randomBlockInput();
    struct Case {
        int threadCount;
        size_t allowed;
    };
    std::vector<float> single;
    for (const Case& c : {Case{1, 1}, Case{0, 1}, Case{-3, 1}, Case{4, 4}}) {
        SCOPED_TRACE(c.threadCount);
        const std::vector<float> values = runBlock(c.threadCount, input);
        const onnxgraph::ParallelActivity activity = onnxgraph::parallelActivity();
        if (c.allowed == 1) {
            EXPECT_EQ(activity.blocksOffCaller, 0u);
        } else {
            EXPECT_LE(activity.peakThreads, c.allowed);
            if (std::thread::hardware_concurrency() > 1) {
                EXPECT_GT(activity.blocksOffCaller, 0u);
            }
        }
        if (single.empty()) {
            single = values;
        } else {
            EXPECT_LT(largestDifference(values, single), 1e-5f);
        }
    }
}
