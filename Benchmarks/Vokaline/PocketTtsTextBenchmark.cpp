// The PocketTTS text and audio front end: chunking 20,000 characters of mixed
// prose against a 4001-piece vocabulary with a budget of 50 tokens beside one
// encoding of the same text, and the clean-up filters with de-essing over ten
// minutes of 24 kHz audio, beside sox running a comparable chain (one-pole
// high-pass at 80 Hz, treble -3 dB at 6 kHz) over the same samples in the
// same run.
#include "CommandTiming.h"
#include "ProseVocabulary.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextChunk.h"
#include "Vokaline/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"
#include "Vokaline/TTS/Shared/AudioPostProcessor.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr size_t tenMinutes = 600 * 24000;

std::vector<float> speechLikeSamples() {
    std::vector<float> samples(tenMinutes);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 24000.0;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * t) + 0.1 * std::sin(2 * M_PI * 7000 * t) +
                                        0.05 * std::sin(2 * M_PI * 40 * t));
    }
    return samples;
}

void BM_PocketTtsChunkText(benchmark::State& state) {
    const vokaline::SentencePieceTokenizer tokenizer(lorvane::benchmarks::proseVocabularyModel());
    const std::string text = lorvane::benchmarks::prose(20000, false);
    size_t chunks = 0;
    for (auto _ : state) {
        const auto result = vokaline::PocketTtsSynthesizer::chunkTextWithMetadata(text, tokenizer, 50,
                                                                                  vokaline::PocketTtsLanguage::english);
        chunks = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_PocketTtsChunkText)->Unit(benchmark::kMillisecond);

// One encoding of the same text, the floor for chunking it: every candidate the
// chunker measures is a stretch of this text.
void BM_PocketTtsEncodeTextToChunk(benchmark::State& state) {
    const vokaline::SentencePieceTokenizer tokenizer(lorvane::benchmarks::proseVocabularyModel());
    const std::string text = lorvane::benchmarks::prose(20000, false);
    for (auto _ : state) benchmark::DoNotOptimize(tokenizer.encode(text));
}
BENCHMARK(BM_PocketTtsEncodeTextToChunk)->Unit(benchmark::kMillisecond);

void BM_PocketTtsPostProcessingBesideSox(benchmark::State& state) {
    const std::vector<float> input = speechLikeSamples();
    std::vector<float> samples;
    double oursSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        samples = input;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        vokaline::AudioPostProcessor::applyTtsPostProcessing(samples, 24000.0f, -3.0f, false);
        oursSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(samples.data());
    }
    oursSeconds /= static_cast<double>(state.iterations());

    // sox's best of three runs over the same raw samples, process start included.
    namespace fs = std::filesystem;
    const std::string stem = (fs::temp_directory_path() / ("vokaline-post-" + std::to_string(::getpid()))).string();
    const std::string raw = stem + ".f32", filtered = stem + "-sox.f32";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * 4));
    const std::string format = "-t raw -r 24000 -e floating-point -b 32 -c 1 ";
    const std::string sox =
        "sox -q " + format + "'" + raw + "' " + format + "'" + filtered + "' highpass -1 80 treble -3 6000";
    const double soxSeconds = lorvane::benchmarks::bestRunSeconds(sox);
    fs::remove(raw);
    fs::remove(filtered);
    state.counters["soxSeconds"] = soxSeconds;
    state.counters["oursOverSox"] = soxSeconds > 0 ? oursSeconds / soxSeconds : -1;
}
BENCHMARK(BM_PocketTtsPostProcessingBesideSox)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
