// The PLDA projection of 1,000 embeddings with the fixture model (32 batches
// after one warm-up), beside the same model predictions on ready inputs: the
// difference per batch is the transform's own cost (copies and conversions).
// One BLAS thread, so the model's time is steady.
#include "TestPaths.h"
#include "Vokaline/Diarizer/Offline/Extraction/PLDATransform.h"
#include "Vokaline/Shared/ZeroCopyDiarizerFeatureProvider.h"

#include <cblas.h>
#include <chrono>
#include <random>

#include <benchmark/benchmark.h>

static void BM_PLDATransformThousandEmbeddings(benchmark::State& state) {
    openblas_set_num_threads(1);
    const auto model = coreml::MLModel::load(std::filesystem::path(VOKALINE_DIARIZER_FIXTURES_DIR) /
                                             "speaker-diarization" / "PldaRho.mlmodelc");
    std::mt19937_64 generator(3);
    std::normal_distribution<float> normal;
    std::vector<std::vector<float>> embeddings(1000, std::vector<float>(256));
    for (auto& embedding : embeddings)
        for (float& value : embedding) value = normal(generator);
    vokaline::PLDATransform transform(model, {});

    // The model alone: one warm-up and the 32 batches on inputs made beforehand.
    std::vector<vokaline::ZeroCopyDiarizerFeatureProvider> inputs;
    std::vector<int64_t> sizes = {1};
    for (int64_t first = 0; first < 1000; first += 32) sizes.push_back(std::min<int64_t>(32, 1000 - first));
    for (const int64_t n : sizes) {
        auto array =
            std::make_shared<coreml::MLMultiArray>(std::vector<int64_t>{n, 256}, coreml::MLMultiArrayDataType::Float32);
        inputs.emplace_back(
            std::map<std::string, coreml::MLFeatureValue>{{"embeddings", coreml::MLFeatureValue(array)}});
    }
    double transformSeconds = 0, modelSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto rows = transform.transform(embeddings);
        const auto middle = std::chrono::steady_clock::now();
        for (const auto& input : inputs) benchmark::DoNotOptimize(model->prediction(input));
        const auto end = std::chrono::steady_clock::now();
        transformSeconds += std::chrono::duration<double>(middle - start).count();
        modelSeconds += std::chrono::duration<double>(end - middle).count();
        benchmark::DoNotOptimize(rows.data());
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["modelOnlyMs"] = modelSeconds / runs * 1e3;
    state.counters["ownCostPerBatchUs"] = (transformSeconds - modelSeconds) / runs / 32 * 1e6;
}
BENCHMARK(BM_PLDATransformThousandEmbeddings)->Unit(benchmark::kMillisecond);
