// Long audio through the chunked path on the scripted model sets: 60 s of tones with
// one and with four workers, the peak resident growth of a 10-minute
// disk-backed file, and the seam merge of two 50-token overlaps.
#include "ScriptedModelSupport.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/ASR/Parakeet/SeamMerger.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;
namespace fs = std::filesystem;

// ru_maxrss is in kilobytes on Linux, so this is MiB. It is the process's peak so far and never
// falls.
double peakResidentMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// The argument (1 or 4) sets parallelChunkConcurrency. The model and the audio are made once,
// outside the timed loop.
void chunkedSixtySeconds(benchmark::State& state) {
    ASRConfig config;
    config.parallelChunkConcurrency = static_cast<int>(state.range(0));
    const auto recognizer = AsrManager::create(config, benchmarks::scriptedV3Models("toneTokens"));
    // Background work finishes first, so it does not compete with the first timed iteration.
    recognizer->waitForBackgroundWork();
    const std::vector<float> audio = benchmarks::toneAudio(60);
    size_t tokens = 0;
    for (auto _ : state) {
        // A fresh decoder state is made for each iteration, so every run starts from the same
        // state.
        TdtDecoderState decoderState(2);
        tokens = recognizer->transcribe(std::span<const float>(audio), decoderState).tokenTimings->size();
    }
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["hardwareThreads"] = std::thread::hardware_concurrency();
}
// Real time is used because the calling thread's CPU time would miss the work done on the other
// workers.
BENCHMARK(chunkedSixtySeconds)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void diskBackedTenMinutes(benchmark::State& state) {
    const auto recognizer = AsrManager::create(ASRConfig::defaultConfig(), benchmarks::scriptedV3Models());
    recognizer->waitForBackgroundWork();
    const auto file = fs::temp_directory_path() / ("vokaline-chunked-" + std::to_string(::getpid()) + ".wav");
    const std::string command = "sox -q -n -r 16000 -c 1 -b 16 '" + file.string() + "' synth 600 sine 440 vol 0.5";
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("sox could not make the test file");
        return;
    }
    // This is read after setup, so the counter shows only how far the transcription lifts the peak
    // above this reading.
    const double before = peakResidentMegabytes();
    for (auto _ : state) {
        TdtDecoderState decoderState(2);
        benchmark::DoNotOptimize(recognizer->transcribe(file, decoderState).duration);
    }
    // The recording is 600 × 16000 floats (36.6 MB) when held whole; chunks in flight hold at most 4 × 240000.
    state.counters["peakRSSGrowthMB"] = peakResidentMegabytes() - before;
    fs::remove(file);
}
// One iteration is enough: the peak cannot fall, so more runs would add time but no new reading.
BENCHMARK(diskBackedTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(1);

void mergeTwoOverlaps(benchmark::State& state) {
    Vocabulary vocabulary;
    // Ids not divisible by 3 carry the word-start mark, so 4 gives "▁w4" and 3 gives "s3".
    for (int id = 0; id < 8192; ++id) vocabulary[id] = (id % 3 ? "\u2581w" : "s") + std::to_string(id);
    const auto safe = SeamMerger::spliceSafeTokenIds(vocabulary);
    const auto variants = SeamMerger::caseVariantCanonicalIds(vocabulary);
    std::vector<DecodedToken> left, right;
    // Both sides cycle through 50 ids spaced 7 apart, and right[k] carries left[k + 3]'s id. Their
    // second fields run 10–209 and 175–374, so they overlap over 175–209.
    for (int k = 0; k < 200; ++k) left.push_back({100 + k % 50 * 7, 10 + k, 0.9f, 1});
    for (int k = 0; k < 200; ++k) right.push_back({100 + (k + 3) % 50 * 7, 175 + k, 0.9f, 1});
    const SeamMerger merger;
    // The splice and case tables are built once above, so only mergeChunks is timed.
    for (auto _ : state) benchmark::DoNotOptimize(merger.mergeChunks(left, right, safe, variants));
}
BENCHMARK(mergeTwoOverlaps)->Unit(benchmark::kMicrosecond);

}  // namespace
