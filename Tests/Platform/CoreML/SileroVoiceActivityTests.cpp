// The two real voice activity graphs from the npm package, run step by step
// over espeak-ng speech framed by silence (made at build time).
#include "AllocationCounter.h"
#include "ModelFixtures.h"
#include "Platform/ONNX/Tensor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

using namespace lorvane::testing;
using coreml::MLDictionaryFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLModel;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using coreml::MLPredictionOptions;

namespace {

constexpr int64_t stepSamples = 512;
constexpr int64_t contextSamples = 64;
constexpr int64_t sampleRate = 16000;
constexpr double silenceSeconds = 1.5;  // before and after the sentence

std::vector<float> speechSamples() {
    std::ifstream file(modelFixture("speech_16k.f32"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// One probability per 512-sample step; the state goes back in through an
// output backing that is also the next step's input.
std::vector<float> probabilities(const MLModel& model, const std::vector<float>& samples, size_t first = 0,
                                 size_t steps = SIZE_MAX) {
    auto input = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, contextSamples + stepSamples},
                                                MLMultiArrayDataType::Float32);
    auto state = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 1, 128}, MLMultiArrayDataType::Float32);
    MLDictionaryFeatureProvider features({{"input", MLFeatureValue(input)},
                                          {"state", MLFeatureValue(state)},
                                          {"sr", MLFeatureValue(int64_t{sampleRate})}});
    MLPredictionOptions options;
    options.outputBackings["stateN"] = state;
    auto* window = static_cast<float*>(input->dataPointer());
    std::vector<float> result;
    for (size_t start = first * stepSamples; start + stepSamples <= samples.size() && result.size() < steps;
         start += stepSamples) {
        std::memmove(window, window + stepSamples,
                     contextSamples * sizeof(float));  // last 64 samples become the context
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(start), stepSamples, window + contextSamples);
        auto output = model.prediction(features, options);
        EXPECT_EQ(output->featureValue("stateN")->multiArrayValue(), state);
        result.push_back(static_cast<float>(output->featureValue("output")->multiArrayValue()->value(0)));
    }
    return result;
}

// One model fed step by step: a window of context and new samples, and the
// recurrent state, which comes back through an output backing.
class Stepper {
public:
    explicit Stepper(std::shared_ptr<MLModel> model) : model_(std::move(model)) {
        options_.outputBackings["stateN"] = state_;
    }

    // Runs one step over `window` (context + step samples) and returns the
    // probability; the state moves on.
    float step(const float* window) {
        std::copy_n(window, contextSamples + stepSamples, static_cast<float*>(input_->dataPointer()));
        const auto output = model_->prediction(features_, options_);
        return static_cast<float>(output->featureValue("output")->multiArrayValue()->value(0));
    }
    float* state() { return static_cast<float*>(state_->dataPointer()); }

private:
    std::shared_ptr<MLModel> model_;
    std::shared_ptr<MLMultiArray> input_ = std::make_shared<MLMultiArray>(
        std::vector<int64_t>{1, contextSamples + stepSamples}, MLMultiArrayDataType::Float32);
    std::shared_ptr<MLMultiArray> state_ =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 1, 128}, MLMultiArrayDataType::Float32);
    MLDictionaryFeatureProvider features_{
        {{"input", MLFeatureValue(input_)}, {"state", MLFeatureValue(state_)}, {"sr", MLFeatureValue(int64_t{16000})}}};
    MLPredictionOptions options_;
};

constexpr size_t stateSize = 2 * 128;

}  // namespace

// A detector steps every 32 ms for as long as it listens. Once a model's
// buffers have settled, a step allocates nothing, neither tensor buffers nor
// any other heap memory, and still computes what a model that has never run
// computes from the same window and state.
TEST(SileroVoiceActivity, SettledStepsAllocateNothingAndMatchAFreshModel) {
    const auto samples = speechSamples();
    constexpr size_t warmUp = 3, counted = 12;
    const size_t first = static_cast<size_t>(silenceSeconds * sampleRate / stepSamples) - 4;  // into the speech
    ASSERT_GT(samples.size(), (first + warmUp + counted + 1) * stepSamples);
    auto window = [&](size_t step) { return samples.data() + step * stepSamples; };
    for (const char* name : {"SileroOp15.mlmodelc", "SileroOp18.mlmodelc"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::filesystem::exists(modelFixture(name))) << "run scripts/bootstrap, then build again";
        Stepper settled(MLModel::load(modelFixture(name)));
        for (size_t i = 0; i < warmUp; ++i) settled.step(window(first + i));
        std::array<float, counted> probabilities{};
        std::vector<std::array<float, stateSize>> statesBefore(counted), statesAfter(counted);
        const int64_t allocations = lorvane::benchmarks::allocationCount();
        const uint64_t buffers = onnxgraph::tensorBufferAllocationCount();
        for (size_t i = 0; i < counted; ++i) {
            std::copy_n(settled.state(), stateSize, statesBefore[i].begin());
            probabilities[i] = settled.step(window(first + warmUp + i));
            std::copy_n(settled.state(), stateSize, statesAfter[i].begin());
        }
        EXPECT_EQ(lorvane::benchmarks::allocationCount() - allocations, 0)
            << "heap allocations in " << counted << " steps";
        EXPECT_EQ(onnxgraph::tensorBufferAllocationCount() - buffers, 0u)
            << "tensor buffers in " << counted << " steps";
        EXPECT_GT(*std::max_element(probabilities.begin(), probabilities.end()), 0.5f) << "the steps hear speech";
        for (size_t i = 0; i < counted; ++i) {
            Stepper fresh(MLModel::load(modelFixture(name)));
            std::copy(statesBefore[i].begin(), statesBefore[i].end(), fresh.state());
            EXPECT_NEAR(fresh.step(window(first + warmUp + i)), probabilities[i], 1e-6f) << "step " << i;
            for (size_t j = 0; j < stateSize; ++j)
                ASSERT_NEAR(fresh.state()[j], statesAfter[i][j], 1e-6f) << "step " << i << ", state " << j;
        }
    }
}

TEST(SileroVoiceActivity, BothGraphsFindTheSpeechAndAgree) {
    std::vector<std::vector<float>> runs;
    for (const char* name : {"SileroOp15.mlmodelc", "SileroOp18.mlmodelc"}) {
        ASSERT_TRUE(std::filesystem::exists(modelFixture(name)))
            << name << " is missing: run scripts/bootstrap, then build again";
        auto model = MLModel::load(modelFixture(name));
        runs.push_back(probabilities(*model, speechSamples()));
    }
    const auto& p = runs[0];
    ASSERT_GT(p.size(), 100u);
    const auto silentSteps = static_cast<size_t>(silenceSeconds * sampleRate / stepSamples) - 1;
    size_t speechSteps = 0, confident = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_NEAR(runs[1][i], p[i], 1e-3) << "step " << i;
        if (i < silentSteps || i >= p.size() - silentSteps + 2) {
            EXPECT_LT(p[i], 0.2f) << "silent step " << i;
        } else if (i >= silentSteps + 4 && i + silentSteps + 4 < p.size()) {
            ++speechSteps;
            confident += p[i] > 0.5f;
        }
    }
    // Short pauses between words may dip; most of the sentence must not.
    EXPECT_GT(confident, speechSteps * 7 / 10) << confident << " of " << speechSteps;
    EXPECT_GT(*std::max_element(p.begin(), p.end()), 0.9f);
}

TEST(SileroVoiceActivity, FourThreadsOnOneModelMatchOneThread) {
    ASSERT_TRUE(std::filesystem::exists(modelFixture("SileroOp15.mlmodelc")))
        << "run scripts/bootstrap, then build again";
    auto model = MLModel::load(modelFixture("SileroOp15.mlmodelc"));
    const auto samples = speechSamples();
    constexpr size_t steps = 60;
    std::vector<std::vector<float>> alone, together(4);
    for (size_t t = 0; t < 4; ++t) alone.push_back(probabilities(*model, samples, t * 40, steps));
    std::latch start(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            together[t] = probabilities(*model, samples, t * 40, steps);
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(together, alone);
}
