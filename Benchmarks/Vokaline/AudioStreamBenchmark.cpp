// One hour of 16 kHz audio written in 10 ms pieces into a stream with 1 s chunks
// every 0.5 s, delivered to a callback.
#include "Vokaline/Shared/AudioStream.h"

#include <benchmark/benchmark.h>

static void BM_AudioStreamOneHourInTenMillisecondWrites(benchmark::State& state) {
    const std::vector<float> piece(160, 0.25f);
    for (auto _ : state) {
        vokaline::AudioStream stream(1.0, 0.5, 0, vokaline::AudioStreamChunkingStrategy::useFixedSkip,
                                     vokaline::AudioStreamStartupStrategy::waitForFullChunk);
        size_t chunks = 0;
        stream.bind([&](const std::vector<float>& chunk, double) { chunks += !chunk.empty(); });
        for (int i = 0; i < 360000; ++i) stream.write(piece);
        benchmark::DoNotOptimize(chunks);
        if (chunks != 7199) state.SkipWithError("unexpected chunk count");
    }
}
BENCHMARK(BM_AudioStreamOneHourInTenMillisecondWrites)->Unit(benchmark::kMillisecond);
