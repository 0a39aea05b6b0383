// The Cohere log-mel spectrogram of 35 s of 16 kHz audio (560000 samples, 3501
// frames) on one core, beside the landed log-mel engine on the same samples and
// the same spectrogram written with numpy (one BLAS thread) in the same run.
#include "TwoSines.h"
#include "Vokaline/ASR/Cohere/CohereMelSpectrogram.h"
#include "Vokaline/Shared/AudioMelSpectrogram.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

namespace {

constexpr size_t kSamples = 560000;

std::vector<float> audio() { return vokaline::benchmarks::twoSines(kSamples); }

// Best seconds of five numpy runs of the same steps (float32 frames, rfft,
// filter-bank product, log, per-band normalisation); negative without numpy.
double numpySeconds() {
    const std::string script = R"(
import time, numpy as np
n = 560000
x = (0.3 * (np.sin(np.arange(n) * 0.05) + np.sin(np.arange(n) * 0.31))).astype(np.float32)
def mel(hz): return np.where(hz < 1000, hz / np.float32(66.666664), 15 + np.log(np.maximum(hz, 1e-9) / 1000) / np.float32(0.068751775))
def hz(m): return np.where(m < 15, np.float32(66.666664) * m, 1000 * np.exp((m - 15) * np.float32(0.068751775)))
f = np.arange(257, dtype=np.float32) * np.float32(16000 / 512)
e = hz(np.linspace(0, mel(np.float32(8000)), 130, dtype=np.float32)).astype(np.float32)
lo, ce, up = e[:-2, None], e[1:-1, None], e[2:, None]
w = np.where(f <= ce, (f - lo) / np.maximum(ce - lo, 1e-10), (up - f) / np.maximum(up - ce, 1e-10))
fb = (np.where((f >= lo) & (f <= up), w, 0) * (2 / (up - lo))).astype(np.float32)
win = np.zeros(512, np.float32); win[56:456] = 0.5 * (1 - np.cos(np.float32(6.2831855) * np.arange(400, dtype=np.float32) / 399))
best = 1e9
for _ in range(5):
    start = time.perf_counter()
    y = np.empty_like(x); y[0] = x[0]; y[1:] = x[1:] - np.float32(0.97) * x[:-1]
    ext = np.pad(y, 256)
    frames = np.lib.stride_tricks.sliding_window_view(ext, 512)[::160] * win
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    m = np.log(np.float32(2 ** -24) + (power.astype(np.float32) @ fb.T)).T
    v = n // 160
    mu = m[:, :v].mean(1, keepdims=True); sd = m[:, :v].std(1, ddof=1, keepdims=True)
    m[:, :v] = (m[:, :v] - mu) / (sd + np.float32(1e-5)); m[:, v:] = 0
    best = min(best, time.perf_counter() - start)
print(best)
)";
    // numpy runs with OpenBLAS choosing its own kernel (see the machine notes on OPENBLAS_CORETYPE).
    const std::string command =
        "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1 /usr/bin/python3 -c '";
    FILE* pipe = ::popen((command + script + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return -1;
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
    ::pclose(pipe);
    return seconds;
}

}  // namespace

static void BM_CohereMelThirtyFiveSeconds(benchmark::State& state) {
    const auto samples = audio();
    const vokaline::CohereMelSpectrogram mel(vokaline::CohereMelSpectrogram::Config::cohere());
    for (auto _ : state) {
        auto output = mel.compute(samples);
        benchmark::DoNotOptimize(output.mel.data());
        if (output.mel[0].size() != 3501) state.SkipWithError("unexpected frame count");
    }
    // Ours timed the way the numpy script times itself: best of five.
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(mel.compute(samples).mel.data());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double numpy = numpySeconds();
    state.counters["numpyMs"] = numpy * 1e3;
    if (numpy > 0) state.counters["oursOverNumpy"] = best / numpy;
}
BENCHMARK(BM_CohereMelThirtyFiveSeconds)->Unit(benchmark::kMillisecond);

// The landed engine's band-major path over the same samples, for comparison.
static void BM_LandedMelFlatThirtyFiveSeconds(benchmark::State& state) {
    const auto samples = audio();
    vokaline::AudioMelSpectrogram mel;
    for (auto _ : state) {
        auto result = mel.computeFlat(samples);
        benchmark::DoNotOptimize(result.mel.data());
        if (result.melLength != 3501) state.SkipWithError("unexpected frame count");
    }
}
BENCHMARK(BM_LandedMelFlatThirtyFiveSeconds)->Unit(benchmark::kMillisecond);
