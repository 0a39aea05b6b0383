// The flat log-mel path over one minute of 16 kHz audio (6001 frames), beside
// the same front end written with numpy in float64, in the same run.
#include "NumpyLogMel.h"
#include "PythonAnchor.h"
#include "Vokaline/Shared/AudioMelSpectrogram.h"

#include <chrono>
#include <cmath>

#include <benchmark/benchmark.h>

static void BM_MelFlatSixtySeconds(benchmark::State& state) {
    std::vector<float> audio(60 * 16000);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.3f * static_cast<float>(std::sin(i * 0.05) + std::sin(i * 0.31));
    vokaline::AudioMelSpectrogram mel;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = mel.computeFlatTransposed(audio);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(result.mel.data());
        if (result.melLength != 6001) state.SkipWithError("unexpected frame count");
    }
    lorvane::benchmarks::reportAnchor(state, "numpy",
                                      lorvane::benchmarks::pythonSeconds(lorvane::benchmarks::kNumpyLogMel, "60"),
                                      seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MelFlatSixtySeconds)->Unit(benchmark::kMillisecond);
