// Conversion to 16 kHz mono: ten minutes of samples in memory and a ten-minute
// stereo WAV file (made with sox in the temporary folder on first use); and a
// one-minute 44.1 kHz stereo sweep beside sox's own very-high-quality rate
// change of the same file in the same run, with the agreement of the two
// outputs as a signal-to-noise ratio.
#include "CommandTiming.h"
#include "Vokaline/Shared/AudioConverter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

std::vector<float> tenMinutesAt(double rate) {
    std::vector<float> samples(static_cast<size_t>(600 * rate));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * static_cast<float>(std::sin(i * 0.0712));
    return samples;
}

}  // namespace

static void BM_ResampleTenMinutes44kTo16k(benchmark::State& state) {
    const vokaline::AudioConverter converter;
    const std::vector<float> samples = tenMinutesAt(44100);
    for (auto _ : state) benchmark::DoNotOptimize(converter.resample(samples, 44100));
}
BENCHMARK(BM_ResampleTenMinutes44kTo16k)->Unit(benchmark::kMillisecond);

static void BM_ResampleTenMinutesSameRate(benchmark::State& state) {
    const vokaline::AudioConverter converter;
    const std::vector<float> samples = tenMinutesAt(16000);
    for (auto _ : state) benchmark::DoNotOptimize(converter.resample(samples, 16000));
}
BENCHMARK(BM_ResampleTenMinutesSameRate)->Unit(benchmark::kMillisecond);

static void BM_ResampleAudioFileTenMinutesStereo44k(benchmark::State& state) {
    const auto file =
        std::filesystem::temp_directory_path() / ("vokaline-bench-" + std::to_string(::getpid()) + ".wav");
    const std::string command =
        "sox -q -n -r 44100 -c 2 -b 16 '" + file.string() + "' synth 600 sine 1000 sine 450 vol 0.5";
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("sox could not make the test file");
        return;
    }
    const vokaline::AudioConverter converter;
    for (auto _ : state) benchmark::DoNotOptimize(converter.resampleAudioFile(file));
    std::filesystem::remove(file);
}
BENCHMARK(BM_ResampleAudioFileTenMinutesStereo44k)->Unit(benchmark::kMillisecond);

static void BM_ResampleAudioFileSixtySecondsStereo44kBesideSox(benchmark::State& state) {
    namespace fs = std::filesystem;
    const std::string stem = (fs::temp_directory_path() / ("vokaline-sweep-" + std::to_string(::getpid()))).string();
    const std::string input = stem + ".wav", output = stem + "-sox.wav";
    // A 32-bit float sweep, so that neither side is limited by 16-bit samples.
    const std::string make =
        "sox -q -n -r 44100 -c 2 -e floating-point -b 32 '" + input + "' synth 60 sine 20-7900 sine 7900-20 vol 0.4";
    const std::string sox = "sox -q '" + input + "' -e floating-point -b 32 '" + output + "' remix - rate -v 16000";
    if (std::system(make.c_str()) != 0) {
        state.SkipWithError("sox could not make the test file");
        return;
    }
    const vokaline::AudioConverter converter;
    std::vector<float> ours;
    double oursSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ours = converter.resampleAudioFile(input);
        oursSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    oursSeconds /= static_cast<double>(state.iterations());
    // sox's best of three runs, process start included.
    const double soxSeconds = lorvane::benchmarks::bestRunSeconds(sox);
    state.counters["soxSeconds"] = soxSeconds;
    state.counters["oursOverSox"] = soxSeconds > 0 ? oursSeconds / soxSeconds : -1;
    if (soxSeconds > 0) {
        // Both outputs are 16 kHz mono floats; sox's is read back as decoded.
        const std::vector<float> reference = converter.resampleAudioFile(output);
        const size_t length = std::min(reference.size(), ours.size());
        double signal = 0, noise = 0;
        for (size_t i = length / 20; i < length - length / 20; ++i) {
            signal += static_cast<double>(reference[i]) * reference[i];
            noise += (static_cast<double>(ours[i]) - reference[i]) * (static_cast<double>(ours[i]) - reference[i]);
        }
        state.counters["snrAgainstSoxDb"] = noise > 0 ? 10 * std::log10(signal / noise) : 999;
        state.counters["lengthDifference"] = static_cast<double>(ours.size()) - static_cast<double>(reference.size());
    }
    fs::remove(input);
    fs::remove(output);
}
BENCHMARK(BM_ResampleAudioFileSixtySecondsStereo44kBesideSox)->Unit(benchmark::kMillisecond);
