// One media import end to end: a 10-minute MP3 (made once by ffmpeg) converted
// by the ffmpeg child process into the 16 kHz mono WAV, and its duration read
// from the header. Counters: the growth of this process's peak resident size
// over the run (the WAV must never pass through our memory) and the child's
// peak resident size.
#include "LorvaneCore/Import/MediaImport.h"

#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

double peakResidentMegabytes(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in kilobytes
}

// A private cache folder for the run, so the import folder is not the user's.
const fs::path& workFolder() {
    static const fs::path folder = [] {
        char pattern[] = "/tmp/lorvane-import-benchmark-XXXXXX";
        fs::path made = ::mkdtemp(pattern);
        ::setenv("XDG_CACHE_HOME", (made / "cache").c_str(), 1);
        return made;
    }();
    return folder;
}

const fs::path& tenMinuteMP3() {
    static const fs::path file = [] {
        fs::path path = workFolder() / "ten-minutes.mp3";
        std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=330:duration=600' "
            "-c:a libmp3lame -b:a 64k '" +
            path.string() + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the source");
        return path;
    }();
    return file;
}

void BM_ImportTenMinuteMP3(benchmark::State& state) {
    const fs::path& source = tenMinuteMP3();
    const double before = peakResidentMegabytes(RUSAGE_SELF);
    double duration = 0;
    for (auto _ : state) {
        ImportedAudio audio = MediaImport::shared().importAudio(source);
        duration = audio.durationSeconds;
        state.PauseTiming();
        std::error_code ignored;
        fs::remove(audio.url, ignored);
        state.ResumeTiming();
    }
    state.counters["audioSeconds"] = duration;
    state.counters["peakRSSGrowthMB"] = peakResidentMegabytes(RUSAGE_SELF) - before;
    state.counters["childPeakRSSMB"] = peakResidentMegabytes(RUSAGE_CHILDREN);
}
BENCHMARK(BM_ImportTenMinuteMP3)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(workFolder(), ignored);
    return 0;
}
