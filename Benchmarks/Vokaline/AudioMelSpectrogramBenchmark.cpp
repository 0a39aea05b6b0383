// The flat log-mel path over one minute of 16 kHz audio (6001 frames).
#include "TwoSines.h"
#include "Vokaline/Shared/AudioMelSpectrogram.h"

#include <benchmark/benchmark.h>

static void BM_MelFlatSixtySeconds(benchmark::State& state) {
    const std::vector<float> audio = vokaline::benchmarks::twoSines(60 * 16000);
    vokaline::AudioMelSpectrogram mel;
    for (auto _ : state) {
        auto result = mel.computeFlatTransposed(audio);
        benchmark::DoNotOptimize(result.mel.data());
        if (result.melLength != 6001) state.SkipWithError("unexpected frame count");
    }
}
BENCHMARK(BM_MelFlatSixtySeconds)->Unit(benchmark::kMillisecond);
