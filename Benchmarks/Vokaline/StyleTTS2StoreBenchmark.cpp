// The StyleTTS2 store on the tests' fixture set: the cache test of a complete
// set, reading a million-element Float16 output (contiguous and with padded
// rows), and loading the eight base models.
#include "BenchmarkFolder.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.h"
#include "Vokaline/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.h"

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;

// The tests' eight base bundles in <folder>/styletts2.
struct FixtureSet {
    FixtureSet() {
        fs::copy(fs::path(VOKALINE_STYLETTS2_MODELS_DIR) / "styletts2", folder.path() / "styletts2",
                 fs::copy_options::recursive);
    }
    lorvane::benchmarks::BenchmarkFolder folder{"styletts2-store"};
};

// 1000 rows of 1000 Float16 values, each row `stride` elements apart.
struct HalfArray {
    explicit HalfArray(int stride) : storage(static_cast<size_t>(1000) * stride, 0x3C00) {
        array = std::make_unique<coreml::MLMultiArray>(storage.data(), std::vector<int64_t>{1000, 1000},
                                                       coreml::MLMultiArrayDataType::Float16,
                                                       std::vector<int64_t>{stride, 1});
    }
    std::vector<uint16_t> storage;
    std::unique_ptr<coreml::MLMultiArray> array;
};

}  // namespace

// Eight existence tests, no network (offline, so a miss would throw rather than download).
static void BM_EnsureDefaultModelsCompleteCache(benchmark::State& state) {
    const FixtureSet set;
    vokaline::DownloadUtils::enforceOffline = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(vokaline::StyleTTS2ResourceDownloader::ensureDefaultModels(set.folder.path()));
}
BENCHMARK(BM_EnsureDefaultModelsCompleteCache)->Unit(benchmark::kMicrosecond);

static void BM_ExtractFloatsMillionFloat16(benchmark::State& state) {
    const HalfArray half(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(vokaline::StyleTTS2MultiArray::extractFloats(*half.array).data());
    state.SetItemsProcessed(state.iterations() * 1000000);
}
// Contiguous rows, then rows padded to 1024.
BENCHMARK(BM_ExtractFloatsMillionFloat16)->Arg(1000)->Arg(1024)->Unit(benchmark::kMicrosecond);

static void BM_LoadBaseModels(benchmark::State& state) {
    const FixtureSet set;
    vokaline::DownloadUtils::enforceOffline = true;
    for (auto _ : state) {
        vokaline::StyleTTS2ModelStore store(set.folder.path(), coreml::MLComputeUnits::cpuOnly);
        store.loadIfNeeded();
        benchmark::DoNotOptimize(store.textEncoder().get());
    }
}
BENCHMARK(BM_LoadBaseModels)->Unit(benchmark::kMillisecond);
