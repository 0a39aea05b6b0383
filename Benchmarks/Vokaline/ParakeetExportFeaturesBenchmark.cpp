// The exported recognizer's log-mel features of 15 s and 60 s of 16 kHz audio
// on one core, beside the same recipe written with numpy in the same run.
#include "FrontEndAnchor.h"
#include "TwoSines.h"
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportFeatures.h"

#include <benchmark/benchmark.h>

static void BM_ParakeetExportFeatures(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const auto samples = vokaline::benchmarks::twoSines(static_cast<size_t>(seconds) * 16000);
    const auto run = [&] {
        auto features = vokaline::computeParakeetExportFeatures(samples, samples.size());
        benchmark::DoNotOptimize(features.values.data());
        return features.frameCount;
    };
    for (auto _ : state)
        if (run() != seconds * 100 + 1) state.SkipWithError("unexpected frame count");
    lorvane::benchmarks::reportAlternatingRounds(state, run, "log-mel", seconds);
}
BENCHMARK(BM_ParakeetExportFeatures)->Arg(15)->Arg(60)->Unit(benchmark::kMillisecond);
