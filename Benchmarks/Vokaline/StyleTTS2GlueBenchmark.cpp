// The arithmetic between the StyleTTS2 models on one core: the reference mel of
// 30 s of 24 kHz audio (2401 frames) beside the same frames written with numpy
// (one BLAS thread) in the same run, the aligned product of 512 × 256 features
// by a 256 × 2000 alignment, and durations and alignment for 256 tokens.
#include "AllocationCounter.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "PythonAnchor.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Constants.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include <benchmark/benchmark.h>

namespace {

namespace constants = vokaline::StyleTTS2Constants;
// 30 s at 24 kHz is 720,000 samples, the same n the numpy script uses.
constexpr size_t kSamples = 30 * 24000;

// Each sample is 0.3·(sin(0.05·i) + sin(0.31·i)), the same signal as the numpy script's x, so its
// magnitude never exceeds 0.6.
std::vector<float> audio() {
    std::vector<float> samples(kSamples);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(i * 0.05) + std::sin(i * 0.31));
    return samples;
}

// The extractor is built from the StyleTTS2 mel constants, passed in the order the constructor
// takes them.
vokaline::StyleTTS2MelExtractor extractor() {
    return vokaline::StyleTTS2MelExtractor(constants::melNFFT, constants::melWinLength, constants::melHopLength,
                                           constants::melNMels, constants::melFilterSampleRate, constants::melLogMean,
                                           constants::melLogStd, constants::melLogEpsilon);
}

// The same frames with numpy: float32 reflect pad, windowed frames, rfft,
// power, filter-bank product, log and normalisation; best of five.
constexpr const char* numpyScript = R"(
import time, numpy as np
n = 720000
x = (0.3 * (np.sin(np.arange(n) * 0.05) + np.sin(np.arange(n) * 0.31))).astype(np.float32)
f = np.arange(1025, dtype=np.float32) * np.float32(16000 / 2048)
mmax = np.float32(2595) * np.log10(np.float32(1) + np.float32(8000) / np.float32(700))
hz = np.float32(700) * (np.float32(10) ** (mmax * (np.arange(82, dtype=np.float32) / np.float32(81)) / np.float32(2595)) - np.float32(1))
lo, ce, up = hz[:-2, None], hz[1:-1, None], hz[2:, None]
w = np.where(f <= ce, (f - lo) / (ce - lo), (up - f) / (up - ce))
fb = np.where((f >= lo) & (f <= up), np.maximum(w, 0), 0).astype(np.float32)
win = np.zeros(2048, np.float32); win[424:1624] = 0.5 * (1 - np.cos(np.arange(1200, dtype=np.float32) * np.float32(6.283185) / np.float32(1200)))
best = 1e9
for _ in range(5):
    start = time.perf_counter()
    ext = np.pad(x, 1024, mode="reflect")
    frames = np.lib.stride_tricks.sliding_window_view(ext, 2048)[::300] * win
    power = (np.abs(np.fft.rfft(frames, axis=1)) ** 2).astype(np.float32)
    m = ((np.log(np.float32(1e-5) + fb @ power.T) + np.float32(4)) / np.float32(4))
    best = min(best, time.perf_counter() - start)
assert m.shape == (80, 2401)
print(best)
)";

}  // namespace

static void BM_ReferenceMelThirtySeconds(benchmark::State& state) {
    const auto samples = audio();
    const auto mel = extractor();
    for (auto _ : state) {
        // Each timed call computes every frame of the 30 s input, and any count other than 2401
        // stops the run.
        auto result = mel.compute(samples);
        benchmark::DoNotOptimize(result.mel.data());
        if (result.frames != 2401) state.SkipWithError("unexpected frame count");
    }
    // The allocations of one call do not grow with its frames: none inside the frame loop.
    const std::vector<float> oneSecond(samples.begin(), samples.begin() + 24000);
    // Compares the allocations of a one-second call (24,000 samples) with those of the 30 s call.
    // Allocating inside the frame loop would make the long call's count larger, so any difference
    // stops the run with an error.
    const int64_t beforeShort = lorvane::benchmarks::allocationCount();
    benchmark::DoNotOptimize(mel.compute(oneSecond).mel.data());
    const int64_t shortCall = lorvane::benchmarks::allocationCount() - beforeShort;
    const int64_t beforeLong = lorvane::benchmarks::allocationCount();
    benchmark::DoNotOptimize(mel.compute(samples).mel.data());
    const int64_t longCall = lorvane::benchmarks::allocationCount() - beforeLong;
    // Reports the 30 s call's allocation count, which the check requires to equal the one-second
    // count.
    state.counters["allocationsPerCall"] = static_cast<double>(longCall);
    if (longCall != shortCall) state.SkipWithError("allocations grow with the frame count");
    // Takes the best of five steady-clock runs, matching the script's best of five, so the anchor
    // compares minimum with minimum.
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(mel.compute(samples).mel.data());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // For example, a best of 0.012 s reports as 12 ms.
    state.counters["bestMs"] = best * 1e3;
    // The numpy script runs with an empty argument string, and its printed best time is set beside
    // ours.
    lorvane::benchmarks::reportAnchor(state, "numpy", lorvane::benchmarks::pythonSeconds(numpyScript, ""), best);
}
BENCHMARK(BM_ReferenceMelThirtySeconds)->Unit(benchmark::kMillisecond);

static void BM_MatmulAligned512x256by2000(benchmark::State& state) {
    constexpr int channels = 512, tokens = 256;
    std::vector<std::int64_t> durations(tokens);
    // 208 tokens of 8 frames plus 48 of 7 give 1664 + 336 = 2000 frames.
    for (int i = 0; i < tokens; ++i) durations[i] = i < 208 ? 8 : 7;  // 2000 frames
    // The alignment is built once, outside the loop, so only matmulAligned is timed.
    const auto alignment = vokaline::StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    std::vector<float> features(static_cast<size_t>(channels) * tokens);
    // Feature values repeat i % 97 × 0.01, which keeps them in [0, 0.96].
    for (size_t i = 0; i < features.size(); ++i) features[i] = static_cast<float>(i % 97) * 0.01f;
    for (auto _ : state) {
        auto result = vokaline::StyleTTS2GlueOps::matmulAligned(features, channels, tokens, alignment.matrix,
                                                                alignment.totalFrames);
        benchmark::DoNotOptimize(result.data());
    }
    // Reports the total frame count from the alignment, 2000 for the durations above.
    state.counters["frames"] = alignment.totalFrames;
}
BENCHMARK(BM_MatmulAligned512x256by2000)->Unit(benchmark::kMillisecond);

static void BM_DurationsAndAlignment256Tokens(benchmark::State& state) {
    constexpr int tokens = 256, classes = 50;
    coreml::MLMultiArray logits({1, tokens, classes}, coreml::MLMultiArrayDataType::Float32);
    // About eight frames a token: 2000 frames in all.
    for (int i = 0; i < tokens; ++i)
        for (int j = 0; j < classes; ++j) logits.setValue({0, i, j}, j < 8 ? 6.0 : -6.0);
    int frames = 0;
    for (auto _ : state) {
        // Each iteration times both the rounding and the building of the alignment from its
        // result.
        const auto durations = vokaline::StyleTTS2GlueOps::roundDurations(logits);
        auto alignment = vokaline::StyleTTS2GlueOps::buildAlignmentMatrix(durations);
        // Keeps the last iteration's total for the frames counter.
        frames = alignment.totalFrames;
        benchmark::DoNotOptimize(alignment.matrix.data());
    }
    state.counters["frames"] = frames;
}
BENCHMARK(BM_DurationsAndAlignment256Tokens)->Unit(benchmark::kMicrosecond);

static void BM_RoundDurations256Tokens(benchmark::State& state) {
    // The logits are never written here, so this times roundDurations alone on the array as
    // constructed.
    coreml::MLMultiArray logits({1, 256, 50}, coreml::MLMultiArrayDataType::Float32);
    for (auto _ : state) benchmark::DoNotOptimize(vokaline::StyleTTS2GlueOps::roundDurations(logits).data());
}
BENCHMARK(BM_RoundDurations256Tokens)->Unit(benchmark::kMicrosecond);
