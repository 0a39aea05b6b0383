// Conversion to 16 kHz mono: ten minutes of samples in memory and a ten-minute
// stereo WAV file (made with sox in the temporary folder on first use).
#include "Vokaline/Shared/AudioConverter.h"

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
