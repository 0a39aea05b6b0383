// The StyleTTS2 synthesizer's own work per chunk at realistic sizes (256
// tokens, 2000 frames, 512 channels of text and prosody features): everything
// between the models but the two aligned products, then those products beside
// two bare single-precision products of the same sizes; and a whole
// three-chunk text through the manager on the tests' fixture set.
#include "BenchmarkFolder.h"
#include "Platform/Concurrency/BlasThreads.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Shared/AudioWAV.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Manager.h"

#include <cblas.h>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
using Floats = std::vector<float>;

// Sizes shared by the chunk benchmarks: 256 tokens are the logits' rows, 50 is the width of each
// token's duration logits, 512 is the channel count of tEn and d, and 768 is the width of bertDur.
constexpr int tokens = 256, channels = 512, classes = 50, bertChannels = 768;

// One chunk's inputs, built once per benchmark outside the timed loop, so filling them is never
// measured.
struct ChunkArrays {
    ChunkArrays() : logits({1, tokens, classes}, coreml::MLMultiArrayDataType::Float32) {
        // Eight frames for the first 208 tokens, seven for the rest: 2000 frames in all.
        for (int i = 0; i < tokens; ++i)
            for (int j = 0; j < classes; ++j) logits.setValue({0, i, j}, j < (i < 208 ? 8 : 7) ? 8.0 : -8.0);
        // Repeating ramps keep the values small and varied: tEn stays in [0, 1.00] (100 × 0.01), d
        // in [0, 1.76] and bertDur in [0, 1.56].
        for (size_t i = 0; i < tEn.size(); ++i) tEn[i] = static_cast<float>(i % 101) * 0.01f;
        for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<float>(i % 89) * 0.02f;
        for (size_t i = 0; i < bertDur.size(); ++i) bertDur[i] = static_cast<float>(i % 53) * 0.03f;
    }
    coreml::MLMultiArray logits;
    // tEn and d each hold 512 × 256 = 131,072 floats; bertDur holds 256 × 768 = 196,608.
    Floats tEn = Floats(static_cast<size_t>(channels) * tokens);
    Floats d = Floats(static_cast<size_t>(tokens) * channels);
    Floats bertDur = Floats(static_cast<size_t>(tokens) * bertChannels);
    // Two copies of these 256 values are blended below, so the blend's cost does not depend on
    // their contents.
    Floats styles = Floats(256, 0.5f);
};

}  // namespace

// Input arrays, noise, blend, durations, alignment, transposition and shifts.
static void BM_ChunkGlueWithoutProducts(benchmark::State& state) {
    const ChunkArrays arrays;
    // Kept outside the loop so the last iteration's frame count can be reported after it; with the
    // logits above it is 208 × 8 + 48 × 7 = 2000.
    int frames = 0;
    for (auto _ : state) {
        // Rebuilt inside the loop, so this vector's allocation counts as glue work.
        std::vector<std::int32_t> ids(tokens, 5);
        // The same ids are wrapped twice, as two separate [1, 256] Int32 arrays.
        benchmark::DoNotOptimize(vokaline::StyleTTS2MultiArray::makeInt32(ids, {1, tokens}).get());
        benchmark::DoNotOptimize(vokaline::StyleTTS2MultiArray::makeInt32(ids, {1, tokens}).get());
        // Seeded with 42 on every iteration, so each iteration draws the same noise.
        vokaline::StyleTTS2NoiseSource noise(42);
        const Floats init = noise.nextGaussianArray(256);
        // The 1024 values fill the [4, 1, 1, 256] array below, since 4 × 256 = 1024.
        const Floats aux = noise.nextGaussianArray(1024);
        benchmark::DoNotOptimize(vokaline::StyleTTS2MultiArray::makeFloat32(init, {1, 1, 256}).get());
        benchmark::DoNotOptimize(vokaline::StyleTTS2MultiArray::makeFloat32(aux, {4, 1, 1, 256}).get());
        benchmark::DoNotOptimize(
            vokaline::StyleTTS2MultiArray::makeFloat32(arrays.bertDur, {1, tokens, bertChannels}).get());
        const auto style = vokaline::StyleTTS2GlueOps::blendStyle(arrays.styles, arrays.styles, 0.3f, 0.7f);
        // Durations come from the logits and the alignment from the durations, the same chain the
        // products benchmarks build once before their loops.
        const auto durations = vokaline::StyleTTS2GlueOps::roundDurations(arrays.logits);
        const auto alignment = vokaline::StyleTTS2GlueOps::buildAlignmentMatrix(durations);
        frames = alignment.totalFrames;
        // Transposes d, read as 256 rows of 512 values.
        const Floats transposed = vokaline::StyleTTS2GlueOps::transposeLast2D(arrays.d, tokens, channels);
        // The shifts over products' worth of data (the products themselves are timed below).
        const Floats aligned(static_cast<size_t>(channels) * frames, 1.0f);
        // aligned is 512 × frames ones, the size of one aligned product (512 × 2000 = 1,024,000
        // floats), so both shifts and both wraps move as much data as a real chunk.
        const Floats en = vokaline::StyleTTS2GlueOps::hifiganShift(aligned, channels, frames);
        const Floats asr = vokaline::StyleTTS2GlueOps::hifiganShift(aligned, channels, frames);
        benchmark::DoNotOptimize(vokaline::StyleTTS2MultiArray::makeFloat32(en, {1, channels, frames}).get());
        benchmark::DoNotOptimize(vokaline::StyleTTS2MultiArray::makeFloat32(asr, {1, channels, frames}).get());
        benchmark::DoNotOptimize(style.s128.data());
        benchmark::DoNotOptimize(transposed.data());
    }
    // Lets the reader check that the alignment gave 2000 frames.
    state.counters["frames"] = frames;
}
BENCHMARK(BM_ChunkGlueWithoutProducts)->Unit(benchmark::kMillisecond);

// The two aligned products of a chunk.
static void BM_ChunkAlignedProducts(benchmark::State& state) {
    // The alignment is built before the loop, so only the two products are timed.
    const ChunkArrays arrays;
    const auto alignment =
        vokaline::StyleTTS2GlueOps::buildAlignmentMatrix(vokaline::StyleTTS2GlueOps::roundDurations(arrays.logits));
    for (auto _ : state) {
        // Each call multiplies a 512 × 256 feature matrix by the 256 × frames alignment and
        // returns a new vector, so its allocation is timed too.
        benchmark::DoNotOptimize(vokaline::StyleTTS2GlueOps::matmulAligned(arrays.d, channels, tokens, alignment.matrix,
                                                                           alignment.totalFrames)
                                     .data());
        benchmark::DoNotOptimize(vokaline::StyleTTS2GlueOps::matmulAligned(arrays.tEn, channels, tokens,
                                                                           alignment.matrix, alignment.totalFrames)
                                     .data());
    }
    state.counters["frames"] = alignment.totalFrames;
}
BENCHMARK(BM_ChunkAlignedProducts)->Unit(benchmark::kMillisecond);

// Two bare products of the same sizes into buffers made once.
static void BM_TwoBareProducts(benchmark::State& state) {
    const ChunkArrays arrays;
    const auto alignment =
        vokaline::StyleTTS2GlueOps::buildAlignmentMatrix(vokaline::StyleTTS2GlueOps::roundDurations(arrays.logits));
    const int frames = alignment.totalFrames;
    // One output buffer of 512 × frames, made once and overwritten by both products.
    Floats out(static_cast<size_t>(channels) * frames);
    // Called before timing starts, so every product runs under the same BLAS threading setting.
    platform::keepBlasOnOneThread();
    for (auto _ : state)
        for (const Floats* features : {&arrays.d, &arrays.tEn}) {
            // Row-major: out (512 × frames) = features (512 × 256, leading dimension 256) × matrix
            // (256 × frames); beta 0 overwrites out. At 2000 frames that is 512 × 256 × 2000 =
            // 262,144,000 multiply-adds per product.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, channels, frames, tokens, 1.0f, features->data(),
                        tokens, alignment.matrix.data(), frames, 0.0f, out.data(), frames);
            benchmark::DoNotOptimize(out.data());
        }
}
BENCHMARK(BM_TwoBareProducts)->Unit(benchmark::kMillisecond);

// A text of three pieces through the manager, everything in a cache of the
// benchmark's own (offline: nothing is fetched).
static void BM_ThreeChunkTextOnFixtureSet(benchmark::State& state) {
    // HOME is pointed at this folder and XDG_CACHE_HOME is removed, so the cache location cannot
    // come from the caller's environment.
    const lorvane::benchmarks::BenchmarkFolder home("styletts2-home");
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_CACHE_HOME");
    // The cache layout the manager reads: ~/.cache/vokaline/Models under the new HOME.
    const fs::path models = home.path() / ".cache/vokaline/Models";
    fs::create_directories(models);
    fs::copy(fs::path(VOKALINE_STYLETTS2_MODELS_DIR) / "styletts2", models / "styletts2", fs::copy_options::recursive);
    fs::copy(fs::path(VOKALINE_ENGLISH_G2P_DIR) / "kokoro", models / "kokoro", fs::copy_options::recursive);
    // A small lexicon covering every word of the text below.
    std::ofstream(models / "kokoro/us_lexicon_cache.json")
        << R"({"lower": {"hello": ["h", "ə", "l", "ˈ", "O"], "world": ["w", "ˈ", "ɜ", "ː", "l", "d"]},)"
        << R"( "caseSensitive": {"A": ["ˈ", "A"]}})";
    // One second at 24000 Hz; a step of 0.0576 rad per sample gives 0.0576 × 24000 / 2π ≈ 220 Hz
    // at amplitude 0.5.
    Floats tone(24000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(i * 0.0576));
    const auto wav = vokaline::AudioWAV::data(tone, 24000.0, false);
    const fs::path reference = home.path() / "reference.wav";
    // The WAV bytes are written in binary mode so nothing is translated.
    std::ofstream(reference, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), wav.size());

    // Set before the manager is built, so initialization cannot fetch.
    vokaline::DownloadUtils::enforceOffline = true;
    vokaline::StyleTTS2Manager manager(std::nullopt, coreml::MLComputeUnits::cpuOnly);
    // Done once before the loop, so loading is not timed.
    manager.initialize();
    std::string text;
    // 40 repetitions of the 13-character piece make 520 characters.
    for (int i = 0; i < 40; ++i) text += "hello world, ";
    size_t samples = 0;
    // Only the last iteration's sample count is kept.
    for (auto _ : state) samples = manager.synthesizeText(text, reference, 7).size();
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_ThreeChunkTextOnFixtureSet)->Unit(benchmark::kMillisecond);
