// The multilingual Nemotron recognizer's tensor copies: the arg-max over a
// full vocabulary of 13,088 logits (beside a plain element-wise scan), one
// encoder frame from a padded [1, 1024, 14] output into the reusable step
// buffer (allocations counted through AllocationCounter.h), and the mel
// splice of a 112-frame chunk behind a 9-frame cache.
#include "AllocationCounter.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <limits>

#include <benchmark/benchmark.h>

namespace {

using coreml::MLMultiArray;
using vokaline::StreamingNemotronMultilingualAsrManager;
using Type = coreml::MLMultiArrayDataType;

// Logits spread over [-8, 8) by a fixed generator, one clear winner as a decoder step has.
std::shared_ptr<MLMultiArray> vocabularyLogits() {
    auto logits = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, 13088}, Type::Float32);
    float* values = static_cast<float*>(logits->dataPointer());
    uint32_t seed = 12345;
    for (int64_t i = 0; i < logits->count(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        values[i] = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 16.0f - 8.0f;
    }
    values[9001] = 20.0f;
    return logits;
}

void multilingualArgMax13088(benchmark::State& state) {
    const auto logits = vocabularyLogits();
    for (auto _ : state) benchmark::DoNotOptimize(StreamingNemotronMultilingualAsrManager::findMaxIndex(*logits));
}
BENCHMARK(multilingualArgMax13088);

// The same rule one element at a time, for scale on a machine of unknown load.
void multilingualArgMax13088ElementByElement(benchmark::State& state) {
    const auto logits = vocabularyLogits();
    const float* values = static_cast<const float*>(logits->dataPointer());
    for (auto _ : state) {
        float maximum = -std::numeric_limits<float>::infinity();
        size_t index = 0;
        for (int64_t i = 0; i < logits->count(); ++i)
            if (values[i] > maximum) {
                maximum = values[i];
                index = static_cast<size_t>(i);
            }
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(multilingualArgMax13088ElementByElement);

void multilingualFillEncoderStep(benchmark::State& state) {
    constexpr int64_t width = 1024, frames = 14, paddedFrames = 16;
    std::vector<float> memory(static_cast<size_t>(width * paddedFrames), 0.5f);
    const MLMultiArray encoded(memory.data(), {1, width, frames}, Type::Float32,
                               {width * paddedFrames, paddedFrames, 1});
    MLMultiArray step({1, width, 1}, Type::Float32);
    int64_t allocations = 0;
    int64_t t = 0;
    for (auto _ : state) {
        const int64_t before = lorvane::benchmarks::allocationCount();
        StreamingNemotronMultilingualAsrManager::fillEncoderStep(step, encoded, t);
        allocations += lorvane::benchmarks::allocationCount() - before;
        t = (t + 1) % frames;
        benchmark::ClobberMemory();
    }
    state.counters["allocations/step"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(multilingualFillEncoderStep);

void multilingualMelSplice(benchmark::State& state) {
    const MLMultiArray chunk({1, 128, 112}, Type::Float32);
    const MLMultiArray cache({1, 128, 9}, Type::Float32);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            StreamingNemotronMultilingualAsrManager::prependMelCachePure(&cache, chunk, 121, 128, 9));
}
BENCHMARK(multilingualMelSplice)->Unit(benchmark::kMicrosecond);

}  // namespace
