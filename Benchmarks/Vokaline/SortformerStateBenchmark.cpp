// The Sortformer streaming update with a speaker-cache compression (cache 188,
// 4 speakers, 512 dimensions), and the whole-recording chunker over ten
// minutes of 16 kHz audio (60,001 mel frames).
#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"
#include "Vokaline/Diarizer/Sortformer/SortformerFeatureLoader.h"
#include "Vokaline/Diarizer/Sortformer/SortformerStateUpdater.h"
#include "Vokaline/Diarizer/Sortformer/SortformerStreamingState.h"

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;

// A full cache and FIFO: the next 6-frame chunk spills 31 frames and compresses.
SortformerStreamingState fullState(const SortformerConfig& config) {
    SortformerStreamingState state(config);
    state.spkcache.assign(188 * 512, 0.1f);
    state.spkcacheLength = 188;
    state.spkcachePreds.emplace(188 * 4);
    for (size_t i = 0; i < state.spkcachePreds->size(); ++i)
        (*state.spkcachePreds)[i] = 0.5f + 0.45f * static_cast<float>(std::sin(i * 0.37));
    state.fifo.assign(40 * 512, 0.2f);
    state.fifoLength = 40;
    state.fifoPreds.emplace(40 * 4, 0.3f);
    return state;
}

}  // namespace

static void BM_SortformerUpdateWithCompression(benchmark::State& state) {
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    SortformerStateUpdater updater(config);
    const SortformerStreamingState start = fullState(config);
    const std::vector<float> chunk(14 * 512, 0.3f);
    std::vector<float> preds((188 + 40 + 14) * 4);
    for (size_t i = 0; i < preds.size(); ++i) preds[i] = 0.5f + 0.45f * static_cast<float>(std::cos(i * 0.11));
    // Assigning into one state keeps its buffers, as a stream's state keeps them.
    SortformerStreamingState streaming(config);
    for (auto _ : state) {
        state.PauseTiming();
        streaming = start;
        state.ResumeTiming();
        auto result = updater.streamingUpdate(streaming, chunk, preds, 1, 7);
        benchmark::DoNotOptimize(result.confirmed.data());
        if (streaming.spkcacheLength != 188) state.SkipWithError("no compression");
    }
}
BENCHMARK(BM_SortformerUpdateWithCompression)->Unit(benchmark::kMicrosecond);

static void BM_SortformerFeatureLoaderTenMinutes(benchmark::State& state) {
    std::vector<float> audio(600 * 16000);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.3f * static_cast<float>(std::sin(i * 0.05) + std::sin(i * 0.31));
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    for (auto _ : state) {
        SortformerFeatureLoader loader(config, audio);
        int chunks = 0;
        while (auto chunk = loader.next()) {
            benchmark::DoNotOptimize(chunk->chunkFeatures.data());
            ++chunks;
        }
        if (loader.featLength != 60001 || chunks != loader.numChunks) state.SkipWithError("unexpected chunking");
    }
}
BENCHMARK(BM_SortformerFeatureLoaderTenMinutes)->Unit(benchmark::kMillisecond);
