// The stateful flow-LM engine: restoring a 24-layer voice (48 MiB of half
// floats) beside a plain copy of the same bytes, converting a 24-layer voice
// of 125 rows to half precision beside the bare conversion into buffers made
// once, capturing the state beside making 48 fresh zeroed buffers of 1 MiB,
// and one frame and one 256-row prefill beside the
// bare predictions with the same state, on the test fixtures' models.
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLState.h"
#include "Platform/ONNX/Float16.h"
#include "TestPaths.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceCacheSnapshot.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
using vokaline::PocketTtsStateEngine;
using vokaline::PocketTtsStateModels;

// Each state buffer holds 512 × 1024 half floats (2 bytes each), so it is 1 MiB, and the 24-layer
// benchmarks count 48 of them (two per layer) for 48 MiB.
constexpr size_t bufferCount = 512 * 1024;

fs::path stateFolder(const std::string& name) { return fs::path(VOKALINE_POCKET_TTS_FIXTURES_DIR) / "State" / name; }

// Loads the function `name` of a multi-function compiled model by setting it on the configuration;
// the 6-layer package yields its prefill and generate functions this way.
std::shared_ptr<coreml::MLModel> function(const fs::path& folder, const std::string& name) {
    coreml::MLModelConfiguration configuration;
    configuration.functionName = name;
    return coreml::MLModel::load(folder, configuration);
}

PocketTtsStateModels sixLayers() {
    const fs::path folder = stateFolder("pocket_state.mlmodelc");
    return {function(folder, "prefill"), function(folder, "generate")};
}

// The 24-layer variant loads only its generate function and puts the same model in both slots of
// the pair.
PocketTtsStateModels twentyFourLayers() {
    auto generate = function(stateFolder("Variants/layers24.mlmodelc"), "generate");
    return {generate, generate};
}

// Each layer's cache is rows × 2048 floats cycling 0.000 to 0.999 in steps of 0.001; with 125 rows
// that is 256,000 floats per layer.
vokaline::PocketTtsVoiceCacheSnapshot voice(std::int64_t layers, std::int64_t rows) {
    vokaline::PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = rows;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        std::vector<float> cache(static_cast<size_t>(rows * 2048));
        for (size_t i = 0; i < cache.size(); ++i) cache[i] = static_cast<float>(i % 1000) * 0.001f;
        snapshot.layers.push_back({std::move(cache), rows});
    }
    return snapshot;
}

std::shared_ptr<coreml::MLMultiArray> floats(std::vector<std::int64_t> shape, float value) {
    auto array = std::make_shared<coreml::MLMultiArray>(std::move(shape), coreml::MLMultiArrayDataType::Float32);
    array->fill(value);
    return array;
}

// The fp16 snapshot is built once, outside the loop, so only the restore is timed; bytes are
// counted as 48 × 524,288 × 2 = 50,331,648 per iteration whatever the snapshot's row count.
void BM_PocketTtsStateReset24Layers(benchmark::State& state) {
    PocketTtsStateEngine engine(twentyFourLayers(), 24);
    const PocketTtsStateEngine::Fp16Snapshot snapshot = PocketTtsStateEngine::fp16Snapshot(voice(24, 125), 24);
    for (auto _ : state) engine.reset(snapshot);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 48 *
                            static_cast<int64_t>(bufferCount * sizeof(std::uint16_t)));
}
BENCHMARK(BM_PocketTtsStateReset24Layers)->Unit(benchmark::kMillisecond);

// The same 48 buffers of 1 MiB copied with memcpy, the floor for a restore.
void BM_PocketTtsStatePlainCopy24Layers(benchmark::State& state) {
    // Sources are filled with 1 and targets start zeroed, so both are touched before timing
    // begins.
    std::vector<std::vector<std::uint16_t>> sources(48, std::vector<std::uint16_t>(bufferCount, 1));
    std::vector<std::vector<std::uint16_t>> targets(48, std::vector<std::uint16_t>(bufferCount));
    for (auto _ : state) {
        for (size_t i = 0; i < sources.size(); ++i) {
            std::memcpy(targets[i].data(), sources[i].data(), bufferCount * sizeof(std::uint16_t));
        }
        // Without the clobber the copies, whose targets are never read, could be dropped by the
        // optimizer.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 48 *
                            static_cast<int64_t>(bufferCount * sizeof(std::uint16_t)));
}
BENCHMARK(BM_PocketTtsStatePlainCopy24Layers)->Unit(benchmark::kMillisecond);

void BM_PocketTtsFp16Snapshot24Layers(benchmark::State& state) {
    const vokaline::PocketTtsVoiceCacheSnapshot snapshot = voice(24, 125);
    // Unlike the bare conversion below, each call here also makes the 48 result buffers.
    for (auto _ : state) benchmark::DoNotOptimize(PocketTtsStateEngine::fp16Snapshot(snapshot, 24));
}
BENCHMARK(BM_PocketTtsFp16Snapshot24Layers)->Unit(benchmark::kMillisecond);

// The same conversion into 48 buffers made once, the floor for a conversion.
void BM_PocketTtsBareHalfConversion24Layers(benchmark::State& state) {
    const vokaline::PocketTtsVoiceCacheSnapshot snapshot = voice(24, 125);
    std::vector<std::vector<std::uint16_t>> targets(48, std::vector<std::uint16_t>(bufferCount));
    // Each layer's 256,000 floats are split into two halves of 125 × 1024 = 128,000: the first
    // goes to buffer 2·layer and the second to buffer 2·layer + 1, filling only part of each
    // 524,288-element buffer.
    const size_t halfCount = 125 * 1024;
    for (auto _ : state) {
        for (size_t layer = 0; layer < 24; ++layer) {
            const float* floats = snapshot.layers[layer].cache.data();
            onnxgraph::floatToHalf(floats, targets[2 * layer].data(), halfCount);
            onnxgraph::floatToHalf(floats + halfCount, targets[2 * layer + 1].data(), halfCount);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PocketTtsBareHalfConversion24Layers)->Unit(benchmark::kMillisecond);

// The 48 fresh zeroed buffers of 1 MiB a conversion or a capture returns, alone.
void BM_PocketTtsFreshBuffers24Layers(benchmark::State& state) {
    for (auto _ : state) {
        // Allocating and zeroing 48 MiB each iteration, the part of a conversion or capture that
        // is not copying.
        std::vector<std::vector<std::uint16_t>> buffers(48, std::vector<std::uint16_t>(bufferCount));
        benchmark::DoNotOptimize(buffers.data());
    }
}
BENCHMARK(BM_PocketTtsFreshBuffers24Layers)->Unit(benchmark::kMillisecond);

void BM_PocketTtsStateCapture24Layers(benchmark::State& state) {
    PocketTtsStateEngine engine(twentyFourLayers(), 24);
    // The engine is never fed, so every capture reads the state as it was just after construction.
    for (auto _ : state) benchmark::DoNotOptimize(engine.captureSnapshot());
}
BENCHMARK(BM_PocketTtsStateCapture24Layers)->Unit(benchmark::kMillisecond);

void BM_PocketTtsGenerateFrame(benchmark::State& state) {
    PocketTtsStateEngine engine(sixLayers(), 6);
    const std::vector<float> sequence(32, 0.1f), noise(32, 0.2f);
    int frames = 0;
    for (auto _ : state) {
        // Every 500th iteration the state is zeroed with the timer paused, so no timed frame runs
        // on a state holding more than 500 earlier frames; the first reset comes after 499 frames.
        if (++frames == 500) {
            state.PauseTiming();
            engine.resetToZero();
            frames = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(engine.generateFrame(sequence, noise));
    }
}
BENCHMARK(BM_PocketTtsGenerateFrame)->Unit(benchmark::kMicrosecond);

void BM_PocketTtsBareGenerate(benchmark::State& state) {
    const PocketTtsStateModels models = sixLayers();
    // The state is made once and never cleared, and position stays at 100, so every call predicts
    // the same position over a state it keeps writing.
    const auto mlState = models.generate->makeState();
    const coreml::MLDictionaryFeatureProvider input({{"sequence", floats({1, 1, 32}, 0.1f)},
                                                     {"latent_init", floats({1, 32}, 0.2f)},
                                                     {"position", floats({1}, 100.0f)}});
    for (auto _ : state) benchmark::DoNotOptimize(models.generate->prediction(input, *mlState, {}));
}
BENCHMARK(BM_PocketTtsBareGenerate)->Unit(benchmark::kMicrosecond);

void BM_PocketTtsPrefill256(benchmark::State& state) {
    PocketTtsStateEngine engine(sixLayers(), 6);
    const std::vector<float> conditioning(256 * 1024, 0.3f);
    for (auto _ : state) {
        state.PauseTiming();
        // Two sets of six zero-filled 1 MiB buffers and position 0 give the empty state every
        // prefill starts from; building and restoring them is paused out of the timing.
        engine.reset(PocketTtsStateEngine::Fp16Snapshot{
            std::vector<PocketTtsStateEngine::HalfBuffer>(6, PocketTtsStateEngine::HalfBuffer(bufferCount)),
            std::vector<PocketTtsStateEngine::HalfBuffer>(6, PocketTtsStateEngine::HalfBuffer(bufferCount)), 0});
        state.ResumeTiming();
        // 256 rows of 1024 conditioning values, all of them marked valid.
        engine.prefill(conditioning, 256);
    }
}
BENCHMARK(BM_PocketTtsPrefill256)->Unit(benchmark::kMicrosecond);

void BM_PocketTtsBarePrefill256(benchmark::State& state) {
    const PocketTtsStateModels models = sixLayers();
    // The state is made from the generate function but is passed to the prefill function, as both
    // come from the same package.
    const auto mlState = models.generate->makeState();
    const coreml::MLDictionaryFeatureProvider input({{"conditioning", floats({1, 256, 1024}, 0.3f)},
                                                     {"valid_len", floats({1}, 256.0f)},
                                                     {"position", floats({1}, 0.0f)}});
    for (auto _ : state) {
        // The same clearing of the caches as the engine's run, outside the timing.
        state.PauseTiming();
        for (const auto& declaration : mlState->declarations()) {
            mlState->withMultiArray(declaration.name, [](coreml::MLMultiArray& buffer) {
                // Each state element is cleared as 2 bytes, matching the half-float buffers the
                // engine restores.
                std::memset(buffer.dataPointer(), 0, static_cast<size_t>(buffer.count()) * sizeof(std::uint16_t));
            });
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(models.prefill->prediction(input, *mlState, {}));
    }
}
BENCHMARK(BM_PocketTtsBarePrefill256)->Unit(benchmark::kMicrosecond);

}  // namespace
