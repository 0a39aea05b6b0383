/*
 * Times one speech frame of the pocket TTS pipeline over 6- and 24-layer fixture models, comparing
 * the full per-frame path, with and without spare cache arrays offered as output backings, against
 * the same three predictions on fixed inputs. It also times assembling one cond_prefill batch's
 * inputs, and streaming through a generator, both every frame and the first frame alone. Models
 * load before each timed loop; streams and their generators are built inside it.
 */
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "PocketTtsFrameModels.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsConditioning.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowLMStep.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoder.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelInputs.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsStreamingGenerator.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/SeededRNG.h"

#include <filesystem>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
using namespace vokaline;
using namespace vokaline::PocketTtsSynthesizer;

using vokaline::benchmarks::FrameModels;
using vokaline::benchmarks::measureFrames;
using vokaline::benchmarks::passthroughGenerator;
using vokaline::benchmarks::streamedFrames;
constexpr auto filled = vokaline::benchmarks::filledFloats;
const fs::path& fixtures = vokaline::benchmarks::pocketFixtures;

// The same three predictions on fixed inputs, with nothing of ours around them.
void barePredictions(benchmark::State& state, std::int64_t layers) {
    // Every input is built once, outside the timed loop.
    const FrameModels models(layers);
    const KVCacheState cache = emptyKVCacheState(layers, false);
    std::map<std::string, coreml::MLFeatureValue> flowInputs{{"sequence", models.sequence}, {"bos_emb", models.bos}};
    // The flow step also receives every layer's array from an empty cache.
    addCacheInputs(flowInputs, cache, layers);
    const coreml::MLDictionaryFeatureProvider flowInput(flowInputs);
    const coreml::MLDictionaryFeatureProvider decoderInput(
        {{"transformer_out", filled({1, 1024}, 0.5f)}, {"latent_init", filled({1, 32}, 0.1f)}});
    std::map<std::string, coreml::MLFeatureValue> mimiInputs{{"latent", filled({1, 32}, 0.1f)}};
    // emplace leaves an existing key untouched, so "latent" stays the fixed latent if the Mimi
    // state has a tensor of that name.
    for (const auto& [name, tensor] : loadMimiInitialState(fixtures / "Pack", models.mimiKeys).tensors)
        mimiInputs.emplace(name, tensor);
    const coreml::MLDictionaryFeatureProvider mimiInput(mimiInputs);
    // Outputs are discarded and the cache never advances, so every iteration predicts on identical
    // inputs; the gap to the matching frame benchmark is the pipeline code around the predictions.
    for (auto _ : state) {
        benchmark::DoNotOptimize(models.flow->prediction(flowInput));
        benchmark::DoNotOptimize(models.decoder->prediction(decoderInput));
        benchmark::DoNotOptimize(models.mimi->prediction(mimiInput));
    }
}

}  // namespace

static void BM_Frame6Layers(benchmark::State& state) { measureFrames(state, 6, true); }
BENCHMARK(BM_Frame6Layers)->Unit(benchmark::kMicrosecond);
static void BM_BarePredictions6Layers(benchmark::State& state) { barePredictions(state, 6); }
BENCHMARK(BM_BarePredictions6Layers)->Unit(benchmark::kMicrosecond);
static void BM_Frame6LayersWithoutBackings(benchmark::State& state) { measureFrames(state, 6, false); }
BENCHMARK(BM_Frame6LayersWithoutBackings)->Unit(benchmark::kMicrosecond);

static void BM_Frame24Layers(benchmark::State& state) { measureFrames(state, 24, true); }
BENCHMARK(BM_Frame24Layers)->Unit(benchmark::kMicrosecond);
static void BM_BarePredictions24Layers(benchmark::State& state) { barePredictions(state, 24); }
BENCHMARK(BM_BarePredictions24Layers)->Unit(benchmark::kMicrosecond);
static void BM_Frame24LayersWithoutBackings(benchmark::State& state) { measureFrames(state, 24, false); }
BENCHMARK(BM_Frame24LayersWithoutBackings)->Unit(benchmark::kMicrosecond);

// The inputs of one full cond_prefill batch: 1 MiB of conditioning copied into its zeroed array, and the cache.
static void BM_CondPrefillBatchInputs(benchmark::State& state) {
    const KVCacheState cache = emptyKVCacheState(6, false);
    // 256 rows of 1024 floats: 262,144 floats × 4 bytes = 1 MiB.
    const std::vector<float> flat(256 * 1024, 0.5f);
    for (auto _ : state) benchmark::DoNotOptimize(condPrefillBatchInputs(flat, 0, 256, cache, 6));
}
BENCHMARK(BM_CondPrefillBatchInputs)->Unit(benchmark::kMicrosecond);

namespace {

// The wait for a stream's first frame: one prefill, one step and two decodes.
void firstFrame(benchmark::State& state, std::int64_t layers) {
    const FrameModels models(layers);
    for (auto _ : state) {
        // Building the generator, including loading the pack constants and the cond_prefill model,
        // falls inside the timed region.
        FrameStream stream = makeStream(passthroughGenerator(models, 30));
        benchmark::DoNotOptimize(stream.next());
        // Cancelling and tearing down the rest of the stream are kept out of the timing.
        state.PauseTiming();
        stream.cancel();
        state.ResumeTiming();
    }
}

}  // namespace

static void BM_StreamFrames6Layers(benchmark::State& state) { streamedFrames(state, 6); }
// Wall-clock timing, so time spent waiting inside next() counts toward the result.
BENCHMARK(BM_StreamFrames6Layers)->Unit(benchmark::kMillisecond)->UseRealTime();
static void BM_StreamFrames24Layers(benchmark::State& state) { streamedFrames(state, 24); }
BENCHMARK(BM_StreamFrames24Layers)->Unit(benchmark::kMillisecond)->UseRealTime();
static void BM_StreamFirstFrame6Layers(benchmark::State& state) { firstFrame(state, 6); }
BENCHMARK(BM_StreamFirstFrame6Layers)->Unit(benchmark::kMillisecond)->UseRealTime();
static void BM_StreamFirstFrame24Layers(benchmark::State& state) { firstFrame(state, 24); }
BENCHMARK(BM_StreamFirstFrame24Layers)->Unit(benchmark::kMillisecond)->UseRealTime();
