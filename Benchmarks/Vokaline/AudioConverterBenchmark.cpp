// Conversion to 16 kHz mono: ten minutes of samples in memory and a ten-minute
// stereo WAV file (made with sox in the temporary folder on first use); and a
// one-minute 44.1 kHz stereo sweep beside sox's own very-high-quality rate
// change of the same file in the same run. Both outputs are held against the
// exact sweep evaluated at the output instants, and against each other, as
// signal-to-noise ratios.
#include "CommandTiming.h"
#include "Vokaline/Shared/AudioConverter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

std::vector<float> tenMinutesAt(double rate) {
    std::vector<float> samples(static_cast<size_t>(600 * rate));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * static_cast<float>(std::sin(i * 0.0712));
    return samples;
}

// A linear sweep from `from` to `to` Hz over a minute, 0.4 at its peak.
double sweep(double seconds, double from, double to) {
    constexpr double length = 60;
    return 0.4 * std::sin(2 * std::numbers::pi * (from * seconds + (to - from) * seconds * seconds / (2 * length)));
}

// The mono mix of the two channels of the test file: one sweeping up, the other down.
double mixedSweep(double seconds) { return 0.5 * (sweep(seconds, 20, 7900) + sweep(seconds, 7900, 20)); }

// The two sweeps as a 44.1 kHz stereo file of 32-bit floats, so that neither
// side is limited by 16-bit samples.
void writeSweepFile(const std::string& path) {
    constexpr uint32_t rate = 44100, frames = 60 * rate;
    std::vector<float> samples(2 * frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const double seconds = i / double(rate);
        samples[2 * i] = static_cast<float>(sweep(seconds, 20, 7900));
        samples[2 * i + 1] = static_cast<float>(sweep(seconds, 7900, 20));
    }
    const uint32_t dataBytes = frames * 8;
    std::vector<char> header(58);
    const auto put = [&](size_t at, auto value) { std::memcpy(header.data() + at, &value, sizeof value); };
    std::memcpy(header.data(), "RIFF", 4);
    put(4, uint32_t(50 + dataBytes));
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    // IEEE float, 2 channels, with the empty extension a float format carries.
    put(16, uint32_t(18));
    put(20, uint16_t(3));
    put(22, uint16_t(2));
    put(24, rate);
    put(28, uint32_t(rate * 8));
    put(32, uint16_t(8));
    put(34, uint16_t(32));
    put(36, uint16_t(0));
    std::memcpy(header.data() + 38, "fact", 4);
    put(42, uint32_t(4));
    put(46, frames);
    std::memcpy(header.data() + 50, "data", 4);
    put(54, dataBytes);
    std::ofstream file(path, std::ios::binary);
    file.write(header.data(), static_cast<std::streamsize>(header.size()));
    file.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(dataBytes));
}

// How far `samples` stand from `reference` over the middle nine tenths, in dB.
template <typename Reference>
double signalToNoise(const std::vector<float>& samples, Reference reference) {
    const size_t length = samples.size();
    double signal = 0, noise = 0;
    for (size_t i = length / 20; i < length - length / 20; ++i) {
        const double expected = reference(i);
        signal += expected * expected;
        noise += (samples[i] - expected) * (samples[i] - expected);
    }
    return noise > 0 ? 10 * std::log10(signal / noise) : 999;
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
    const std::string sox = "sox -q '" + input + "' -e floating-point -b 32 '" + output + "' remix - rate -v 16000";
    writeSweepFile(input);
    const vokaline::AudioConverter converter;
    std::vector<float> ours;
    double oursSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ours = converter.resampleAudioFile(input);
        oursSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    oursSeconds /= static_cast<double>(state.iterations());
    const auto exact = [](size_t i) { return mixedSweep(static_cast<double>(i) / 16000); };
    state.counters["snrOursAgainstExactDb"] = signalToNoise(ours, exact);
    // sox's best of three runs, process start included.
    const double soxSeconds = lorvane::benchmarks::bestRunSeconds(sox);
    state.counters["soxSeconds"] = soxSeconds;
    state.counters["oursOverSox"] = soxSeconds > 0 ? oursSeconds / soxSeconds : -1;
    if (soxSeconds > 0) {
        // Both outputs are 16 kHz mono floats; sox's is read back as decoded.
        const std::vector<float> theirs = converter.resampleAudioFile(output);
        state.counters["snrSoxAgainstExactDb"] = signalToNoise(theirs, exact);
        state.counters["lengthDifference"] = static_cast<double>(ours.size()) - static_cast<double>(theirs.size());
        ours.resize(std::min(theirs.size(), ours.size()));
        state.counters["snrAgainstSoxDb"] = signalToNoise(ours, [&](size_t i) { return double(theirs[i]); });
    }
    fs::remove(input);
    fs::remove(output);
}
BENCHMARK(BM_ResampleAudioFileSixtySecondsStereo44kBesideSox)->Unit(benchmark::kMillisecond);
