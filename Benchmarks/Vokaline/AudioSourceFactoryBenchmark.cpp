// A disk-backed source of a 30-minute 44.1 kHz stereo WAV (made with sox in the
// temporary folder): time, and how much the peak resident size grows (the
// recording is never held as one array).
#include "Vokaline/Shared/AudioSourceFactory.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {
double peakResidentMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}
}  // namespace

static void BM_DiskBackedSourceThirtyMinutes(benchmark::State& state) {
    const auto file =
        std::filesystem::temp_directory_path() / ("vokaline-bench-" + std::to_string(::getpid()) + ".wav");
    const std::string command =
        "sox -q -n -r 44100 -c 2 -b 16 '" + file.string() + "' synth 1800 sine 1000 sine 450 vol 0.5";
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("sox could not make the test file");
        return;
    }
    const vokaline::AudioSourceFactory factory;
    const double before = peakResidentMegabytes();
    for (auto _ : state) {
        const auto made = factory.makeDiskBackedSource(file, 16000);
        benchmark::DoNotOptimize(made.source.sampleCount());
        made.source.cleanup();
    }
    state.counters["peakRSSGrowthMB"] = peakResidentMegabytes() - before;
    std::filesystem::remove(file);
}
BENCHMARK(BM_DiskBackedSourceThirtyMinutes)->Unit(benchmark::kMillisecond)->Iterations(2);
