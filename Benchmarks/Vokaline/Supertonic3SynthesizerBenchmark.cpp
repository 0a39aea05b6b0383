/*
 * Times one Supertonic3 chunk through the synthesizer with zero or eight steps, and the same
 * eleven model predictions made directly with inputs built once. Both use the tests' model
 * repository, copied into a folder of the benchmark's own and loaded by Engine once per benchmark,
 * outside the timed loop. Each benchmark reads the global allocation count before and after an
 * iteration and reports the last iteration's difference, so the synthesizer's allocations can be
 * set beside those the model runtime makes by itself.
 */
#include "AllocationCounter.h"
#include "BenchmarkFolder.h"
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/TTS/Supertonic3/Assets/Supertonic3ModelStore.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <filesystem>
#include <numeric>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
using namespace vokaline;

// The tests' repository in a folder of the benchmark's own, loaded with the 128-frame bucket.
struct Engine {
    Engine() {
        // Copied under the name "supertonic-3", the folder the store is then pointed at.
        fs::copy(fs::path(VOKALINE_SUPERTONIC3_MODELS_DIR) / "supertonic-3-coreml", folder.path() / "supertonic-3",
                 fs::copy_options::recursive);
        // Set before the store is made, so loading cannot fetch anything.
        DownloadUtils::enforceOffline = true;
        // All compute units, with the bucketed estimator in int4.
        store = std::make_shared<Supertonic3ModelStore>(
            folder.path(), coreml::MLComputeUnits::all,
            Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization::int4));
        // The models must be loaded before the synthesizer is given the store.
        store->loadIfNeeded();
        // 1024 entries holding 1 to 1024.
        std::vector<std::int64_t> indexer(1024);
        std::iota(indexer.begin(), indexer.end(), 1);
        synthesizer =
            std::make_unique<Supertonic3Synthesizer>(store, Supertonic3UnicodeProcessor(indexer), [] { return 0.5f; });
        std::vector<float> dp(128, 0.0f);
        dp[0] = 1.0f;  // 15 latent frames, padded to 128
        // 12800 = 50 × 256 values for the {1, 50, 256} shape, and dp's 128 = 8 × 16 for {1, 8,
        // 16}.
        style = {"bench", std::vector<float>(12800, 0.01f), {1, 50, 256}, dp, {1, 8, 16}};
    }

    // Declared first, so it is built before the constructor body copies into it and destroyed
    // after the store and synthesizer.
    lorvane::benchmarks::BenchmarkFolder folder{"supertonic3-synthesizer"};
    // Shared with the synthesizer and read directly by the predictions benchmark.
    std::shared_ptr<Supertonic3ModelStore> store;
    std::unique_ptr<Supertonic3Synthesizer> synthesizer;
    Supertonic3VoiceStyle style;
};

// Makes an array of the given shape and type with every element set to value; Float32 unless told
// otherwise.
std::shared_ptr<coreml::MLMultiArray> filled(
    std::vector<std::int64_t> shape, double value,
    coreml::MLMultiArrayDataType type = coreml::MLMultiArrayDataType::Float32) {
    auto array = std::make_shared<coreml::MLMultiArray>(std::move(shape), type);
    array->fill(value);
    return array;
}

}  // namespace

// One chunk: encoding, tensors, padding to 128 frames, eight steps, cut-back,
// vocoder and trim. Allocations are counted per chunk.
static void BM_SynthesizeChunk(benchmark::State& state) {
    // Built per benchmark run, outside timing.
    Engine engine;
    // 0 or 8 steps, from the benchmark's argument.
    const int steps = static_cast<int>(state.range(0));
    std::int64_t allocations = 0;
    for (auto _ : state) {
        const std::int64_t before = lorvane::benchmarks::allocationCount();
        const auto result = engine.synthesizer->infer("Hello there, general.", "en", engine.style, steps, 1.0f);
        // Only the last iteration's count is reported.
        allocations = lorvane::benchmarks::allocationCount() - before;
        benchmark::DoNotOptimize(result.samples.data());
    }
    state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_SynthesizeChunk)->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);

// The same eleven predictions made directly on the same models with inputs
// built once: the models' own share of a chunk, and the allocations the
// runtime makes for them (of the chunk, and of its eight steps).
static void BM_ElevenPredictionsDirect(benchmark::State& state) {
    Engine engine;
    using coreml::MLFeatureValue;
    // 128 ids of 7, the bucket's full length.
    const auto ids = filled({1, 128}, 7, coreml::MLMultiArrayDataType::Int32);
    const auto mask = filled({1, 1, 128}, 1);
    const auto styleTtl = filled({1, 50, 256}, 0.01);
    const auto styleDp = filled({1, 8, 16}, 0);
    // Sets the first element to 1, the same as dp[0] in Engine's style.
    styleDp->setValue(0, 1.0);
    // A 144-channel latent of the 128-frame bucket.
    const auto latent = filled({1, 144, 128}, 0.5);
    const auto latentMask = filled({1, 1, 128}, 1);
    // Step 1 of 8.
    const auto step = filled({1}, 1);
    const auto total = filled({1}, 8);
    // The vocoder gets 15 frames.
    const auto vocoderLatent = filled({1, 144, 15}, 0.5);
    const coreml::MLDictionaryFeatureProvider durationInputs({{"text_ids", MLFeatureValue(ids)},
                                                              {"text_mask", MLFeatureValue(mask)},
                                                              {"style_dp", MLFeatureValue(styleDp)}});
    const coreml::MLDictionaryFeatureProvider encoderInputs({{"text_ids", MLFeatureValue(ids)},
                                                             {"text_mask", MLFeatureValue(mask)},
                                                             {"style_ttl", MLFeatureValue(styleTtl)}});
    // Made once from a real encoder prediction, so the step inputs carry an embedding of the
    // encoder's own output shape.
    const auto embedding =
        engine.store->textEncoder()->prediction(encoderInputs)->featureValue("text_emb")->multiArrayValue();
    const coreml::MLDictionaryFeatureProvider stepInputs({{"noisy_latent", MLFeatureValue(latent)},
                                                          {"text_emb", MLFeatureValue(embedding)},
                                                          {"style_ttl", MLFeatureValue(styleTtl)},
                                                          {"latent_mask", MLFeatureValue(latentMask)},
                                                          {"text_mask", MLFeatureValue(mask)},
                                                          {"current_step", MLFeatureValue(step)},
                                                          {"total_step", MLFeatureValue(total)}});
    const coreml::MLDictionaryFeatureProvider vocoderInputs({{"latent", MLFeatureValue(vocoderLatent)}});
    const auto durationPredictor = engine.store->durationPredictor();
    const auto textEncoder = engine.store->textEncoder();
    // Asks the store for the estimator it serves for 15 frames.
    const auto vectorEstimator = engine.store->vectorEstimator(15).model;
    const auto vocoder = engine.store->vocoder();
    std::int64_t allocations = 0;
    std::int64_t stepAllocations = 0;
    // Per iteration, 1 duration, 1 encoder, 8 step and 1 vocoder prediction: eleven in all.
    for (auto _ : state) {
        const std::int64_t before = lorvane::benchmarks::allocationCount();
        benchmark::DoNotOptimize(durationPredictor->prediction(durationInputs));
        benchmark::DoNotOptimize(textEncoder->prediction(encoderInputs));
        // Taken between the encoder and the steps, so the eight steps' allocations are reported on
        // their own.
        const std::int64_t beforeSteps = lorvane::benchmarks::allocationCount();
        for (int i = 0; i < 8; ++i) benchmark::DoNotOptimize(vectorEstimator->prediction(stepInputs));
        stepAllocations = lorvane::benchmarks::allocationCount() - beforeSteps;
        benchmark::DoNotOptimize(vocoder->prediction(vocoderInputs));
        allocations = lorvane::benchmarks::allocationCount() - before;
    }
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["step_allocations"] = static_cast<double>(stepAllocations);
}
BENCHMARK(BM_ElevenPredictionsDirect)->Unit(benchmark::kMicrosecond);
