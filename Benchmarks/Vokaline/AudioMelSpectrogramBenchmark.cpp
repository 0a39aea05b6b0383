// The flat log-mel path over one minute of 16 kHz audio (6001 frames).
#include "Vokaline/Shared/AudioMelSpectrogram.h"

#include <cmath>

#include <benchmark/benchmark.h>

static void BM_MelFlatSixtySeconds(benchmark::State& state) {
    std::vector<float> audio(60 * 16000);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.3f * static_cast<float>(std::sin(i * 0.05) + std::sin(i * 0.31));
    vokaline::AudioMelSpectrogram mel;
    for (auto _ : state) {
        auto result = mel.computeFlatTransposed(audio);
        benchmark::DoNotOptimize(result.mel.data());
        if (result.melLength != 6001) state.SkipWithError("unexpected frame count");
    }
}
BENCHMARK(BM_MelFlatSixtySeconds)->Unit(benchmark::kMillisecond);
