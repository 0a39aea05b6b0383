// Building the tokenizer from a 4001-piece vocabulary (pieces of 1 to 16
// scalars drawn from the prose, random scores) and encoding 20,000 characters
// of mixed prose with it. Heap allocations are counted through AllocationCounter.h.
#include "AllocationCounter.h"
#include "ProseVocabulary.h"
#include "Vokaline/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using vokaline::SentencePieceTokenizer;

using lorvane::benchmarks::prose;

// Returns a reference to the shared prose vocabulary model, so both benchmarks build from the same
// bytes without copying them here.
const std::vector<std::uint8_t>& modelBytes() { return lorvane::benchmarks::proseVocabularyModel(); }

// Each iteration constructs a fresh tokenizer from the bytes, so the measured time is the whole
// build, and DoNotOptimize keeps that construction from being discarded.
void BM_SentencePieceBuild(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = modelBytes();
    for (auto _ : state) {
        SentencePieceTokenizer tokenizer(bytes);
        benchmark::DoNotOptimize(tokenizer);
    }
}
BENCHMARK(BM_SentencePieceBuild)->Unit(benchmark::kMillisecond);

void BM_SentencePieceEncode(benchmark::State& state) {
    // The registered argument picks the text: 1 gives ASCII prose, 0 the mixed prose.
    const bool ascii = state.range(0) != 0;
    const SentencePieceTokenizer tokenizer(modelBytes());
    const std::string text = prose(20000, ascii);
    // The count is read after the tokenizer and text exist, so only allocations made during the
    // timed encodes are counted.
    const int64_t before = lorvane::benchmarks::allocationCount();
    size_t tokens = 0;
    for (auto _ : state) {
        const std::vector<std::int64_t> ids = tokenizer.encode(text);
        // Only the last encode's token count is kept for the counter.
        tokens = ids.size();
        benchmark::DoNotOptimize(ids.data());
    }
    // Allocations spread over iterations, for example 300 allocations over 100 encodes report 3
    // per encode.
    state.counters["allocations/encode"] =
        static_cast<double>(lorvane::benchmarks::allocationCount() - before) / static_cast<double>(state.iterations());
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["maxPieceLength"] = static_cast<double>(tokenizer.maxPieceLength());
    state.SetLabel(ascii ? "ASCII prose" : "mixed prose");
}
BENCHMARK(BM_SentencePieceEncode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
