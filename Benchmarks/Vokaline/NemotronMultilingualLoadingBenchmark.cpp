// The multilingual Nemotron recognizer's two ways of getting ready, on the
// tests' scripted Complete variant: eight recognizers taking one shared model
// set, against eight loads of the folder (models, vocabulary and warm-up
// each). A consumer's allocations are counted through AllocationCounter.h.
#include "AllocationCounter.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

namespace {

using vokaline::StreamingNemotronMultilingualAsrManager;

const std::filesystem::path folder =
    std::filesystem::path(VOKALINE_STREAMING_MODELS_DIR) / "NemotronMultilingual" / "Variants" / "Complete";
constexpr int consumers = 8;

void multilingualConsumersFromShared(benchmark::State& state) {
    const auto shared = StreamingNemotronMultilingualAsrManager::preloadShared(folder);
    int64_t allocations = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<StreamingNemotronMultilingualAsrManager>> recognizers;
        for (int i = 0; i < consumers; ++i)
            recognizers.push_back(std::make_unique<StreamingNemotronMultilingualAsrManager>());
        const int64_t before = lorvane::benchmarks::allocationCount();
        for (auto& recognizer : recognizers) recognizer->loadFromShared(shared);
        allocations += lorvane::benchmarks::allocationCount() - before;
        state.PauseTiming();
        recognizers.clear();
        state.ResumeTiming();
    }
    state.counters["allocations/consumer"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations() * consumers);
}
BENCHMARK(multilingualConsumersFromShared)->Unit(benchmark::kMicrosecond);

void multilingualLoadsOfTheFolder(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < consumers; ++i) {
            StreamingNemotronMultilingualAsrManager recognizer;
            recognizer.loadModels(folder);
        }
    }
}
BENCHMARK(multilingualLoadsOfTheFolder)->Unit(benchmark::kMillisecond);

}  // namespace
