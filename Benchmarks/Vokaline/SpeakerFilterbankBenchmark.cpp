// The speaker-embedding filterbank of 15 s and 60 s of 16 kHz audio on one
// core, beside the same recipe written with numpy in the same run.
#include "FrontEndAnchor.h"
#include "TwoSines.h"
#include "Vokaline/Diarizer/Offline/Extraction/SpeakerFilterbank.h"

#include <benchmark/benchmark.h>

static void BM_SpeakerFilterbank(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const auto samples = vokaline::benchmarks::twoSines(static_cast<size_t>(seconds) * 16000);
    const auto run = [&] {
        auto filterbank = vokaline::computeSpeakerFilterbank(samples);
        benchmark::DoNotOptimize(filterbank.values.data());
        return filterbank.frameCount;
    };
    for (auto _ : state)
        if (run() != seconds * 100 - 2) state.SkipWithError("unexpected frame count");
    lorvane::benchmarks::reportAlternatingRounds(state, run, "filterbank", seconds);
}
BENCHMARK(BM_SpeakerFilterbank)->Arg(15)->Arg(60)->Unit(benchmark::kMillisecond);
