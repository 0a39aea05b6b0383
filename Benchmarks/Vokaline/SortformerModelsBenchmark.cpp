// The glue of one Sortformer inference (inputs copied in, typed outputs read
// out) around the tests' no-op model of the default shapes.
#include "TestPaths.h"
#include "Vokaline/Diarizer/Sortformer/SortformerModels.h"

#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

static void BM_SortformerRunMainModelNoOp(benchmark::State& state) {
    using namespace vokaline;
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    const SortformerModels models(
        config,
        coreml::MLModel::load(std::filesystem::path(VOKALINE_SORTFORMER_FIXTURES_DIR) / "variants/noop.mlmodelc"), 0);
    const std::vector<float> chunk(112 * 128, 0.25f);
    const std::vector<float> cache(188 * 512, 0.5f);
    const std::vector<float> fifo(40 * 512, 0.75f);
    for (auto _ : state) {
        auto output = models.runMainModel(chunk, 112, cache, 188, fifo, 40, config);
        benchmark::DoNotOptimize(output.predictions.data());
        if (output.chunkLength != 14) state.SkipWithError("unexpected output");
    }
}
BENCHMARK(BM_SortformerRunMainModelNoOp)->Unit(benchmark::kMicrosecond);
