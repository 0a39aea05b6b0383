/*
 * Times FillerWordRemover::apply in two shapes: many calls on single words, reported as words
 * processed, and one call on a long paragraph, reported as bytes processed.
 */
#include "LorvaneCore/Text/FillerWordRemover.h"

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// The pipeline's use: one call per recognised word, a tenth of them fillers.
static void BM_FillerRemovalPerWord(benchmark::State& state) {
    const std::vector<std::string> words = {"Итак,",     "мы",     "начинаем", "Um,", "сегодня",
                                            "обсуждаем", "релиз.", "Затем",    "uh",  "команда"};
    std::vector<std::string> texts;
    // 10000 texts cycling through the ten words, so each word appears 1000 times.
    for (int i = 0; i < 10000; ++i) texts.push_back(words[static_cast<size_t>(i) % words.size()]);
    for (auto _ : state) {
        int removed = 0;
        // Summing removedCount and passing the sum to DoNotOptimize keeps the calls from being
        // dropped.
        for (const auto& text : texts) removed += lorvane::FillerWordRemover::apply(text).removedCount;
        benchmark::DoNotOptimize(removed);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_FillerRemovalPerWord)->Unit(benchmark::kMillisecond);

// A long paragraph of text with fillers and sentence starts.
static void BM_FillerRemovalParagraph(benchmark::State& state) {
    std::string text;
    // 500 copies of the same two sentences, each copy with Umm and uh.
    for (int i = 0; i < 500; ++i) text += "We start. Umm, then we go, uh, further. ";
    for (auto _ : state) benchmark::DoNotOptimize(lorvane::FillerWordRemover::apply(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FillerRemovalParagraph)->Unit(benchmark::kMillisecond);
