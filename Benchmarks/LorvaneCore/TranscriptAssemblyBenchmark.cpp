// The two assembly passes at the sizes of a long recording: joining 200,000
// recognizer tokens (about ten hours of speech) into words, and dividing
// 100,000 words into paragraphs.
#include "LorvaneCore/Transcript/TranscriptAssembly.h"

#include <benchmark/benchmark.h>

using namespace lorvane;

static void BM_WordsFromTokens(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    const char* pieces[] = {"▁При", "вет", "▁мир", ",", "▁как", "▁дела", "<blank>", "?"};
    vokaline::ASRResult result;
    result.tokenTimings.emplace();
    result.tokenTimings->reserve(count);
    for (size_t i = 0; i < count; ++i)
        result.tokenTimings->push_back({pieces[i % 8], int(i % 8), i * 0.18, i * 0.18 + 0.15, 0.9f});
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptAssembly::words(result, 0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WordsFromTokens)->Arg(200'000)->Unit(benchmark::kMillisecond);

static void BM_MakeParagraphs(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<TranscriptWord> words;
    std::vector<SpeakerSpan> speakers;
    words.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // A sentence end every 12 words and a long pause every 200.
        const double start = i * 0.4 + (i / 200) * 2.0;
        words.push_back({i % 12 == 11 ? "конец." : "слово", start, start + 0.3, 0.9f});
    }
    for (size_t first = 0; first < count; first += 300)
        speakers.push_back(
            {WordRange(int64_t(first), int64_t(std::min(first + 299, count - 1))), (first / 300) % 2 ? "S1" : "S2"});
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptAssembly::makeParagraphs(words, speakers));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MakeParagraphs)->Arg(100'000)->Unit(benchmark::kMillisecond);
