#include "BenchmarkFolder.h"
#include "Platform/CoreML/MLModel.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;

// The tests' English stage set, copied into a models folder of the benchmark's own.
struct EnglishSet {
    EnglishSet() {
        fs::create_directories(folder.path() / "kokoro-82m-coreml");
        fs::copy(fs::path(VOKALINE_KOKORO_MODELS_DIR) / "kokoro-82m-coreml/ANE", repository(),
                 fs::copy_options::recursive);
    }
    fs::path repository() const { return folder.path() / "kokoro-82m-coreml/ANE"; }

    lorvane::benchmarks::BenchmarkFolder folder{"kokoro-store"};
};

}  // namespace

// The cache test of a complete English set: nine existence tests, no network
// (offline, so a miss would throw rather than download).
static void BM_EnsureModelsCompleteCache(benchmark::State& state) {
    const EnglishSet set;
    vokaline::DownloadUtils::enforceOffline = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(vokaline::KokoroAneResourceDownloader::ensureModels(
            vokaline::KokoroAneVariant::english, set.folder.path()));
}
BENCHMARK(BM_EnsureModelsCompleteCache)->Unit(benchmark::kMicrosecond);

// The store's load step: seven models on their compute units, the vocabulary and the default voice.
static void BM_StoreLoadStageSet(benchmark::State& state) {
    const EnglishSet set;
    for (auto _ : state) {
        vokaline::KokoroAneModelStore store(set.folder.path(), vokaline::KokoroAneComputeUnits::defaultPreset(),
                                            vokaline::KokoroAneVariant::english);
        store.loadFrom(set.repository());
        benchmark::DoNotOptimize(store.isLoaded());
    }
    // Seconds per model, as the store's log lines report each load.
    state.counters["seconds_per_model"] = benchmark::Counter(static_cast<double>(state.iterations()) * 7,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StoreLoadStageSet)->Unit(benchmark::kMillisecond);

// The bare model loads beside it: the seven bundles and nothing else.
static void BM_BareStageModelLoads(benchmark::State& state) {
    const EnglishSet set;
    for (auto _ : state) {
        for (const auto stage : vokaline::kokoro_ane_stage::allCases) {
            auto model = coreml::MLModel::load(
                set.repository() / vokaline::kokoro_ane_stage::bundleName(stage),
                vokaline::MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuAndNeuralEngine));
            benchmark::DoNotOptimize(model);
        }
    }
}
BENCHMARK(BM_BareStageModelLoads)->Unit(benchmark::kMillisecond);
