// The pipeline's word cleaning on a long recording: 20,000 words through 825
// correction rules (one corrector pass over the joined text) and the filler
// remover, and the words' times mapped back over 2,000 speech spans.
#include "LorvaneCore/Pipeline/WordCleaning.h"
#include "LorvaneCore/Speech/CondensedAudio.h"

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using namespace lorvane;

// Builds 20,000 words by cycling the 12-word vocabulary. Word i starts at i × 0.4 s and ends 0.3 s
// later, with confidence 0.9, so word 13 is "запускаем" at 5.2–5.5 s. The vocabulary holds the
// text that both named corrections match.
std::vector<TranscriptWord> recognisedWords() {
    const std::vector<std::string> vocabulary = {"мы",      "запускаем", "кубер", "кластер", "и",    "эм,",
                                                 "смотрим", "на",        "джава", "скрипт",  "логи", "сервиса"};
    std::vector<TranscriptWord> words;
    for (int i = 0; i < 20000; ++i)
        words.push_back({vocabulary[static_cast<std::size_t>(i) % vocabulary.size()], i * 0.4, i * 0.4 + 0.3, 0.9f});
    return words;
}

void CleanTwentyThousandWords(benchmark::State& state) {
    PipelineOptions options;
    options.removeFillerWords = true;
    options.corrections = {{"кубер", "Kubernetes"}, {"джава скрипт", "JavaScript"}};
    // Pads the two named rules with "терминN" → "TermN" rules until there are 825, so i runs from
    // 0 to 822 and adds 823 rules.
    for (int i = 0; options.corrections.size() < 825; ++i)
        options.corrections.push_back({"термин" + std::to_string(i), "Term" + std::to_string(i)});
    const auto words = recognisedWords();
    for (auto _ : state) benchmark::DoNotOptimize(cleanWords(words, options));
    // Items are words, so the three fixed iterations count 60,000.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(CleanTwentyThousandWords)->Unit(benchmark::kMillisecond)->Iterations(3);

void MapTwentyThousandWordsOverTwoThousandSpans(benchmark::State& state) {
    CondensedAudio condensed;
    // The span fields grow with i, by 6.0 and 4.15 per span, while the last stays 4.0. The words
    // reach 19,999 × 0.4 + 0.3 = 7,999.9 s.
    for (int i = 0; i < 2000; ++i) condensed.spans.push_back({i * 6.0, i * 4.15, 4.0});
    auto words = recognisedWords();
    for (auto _ : state) {
        for (auto& word : words) {
            // Both ends go through DoNotOptimize so that the 20,000 lookups in each iteration are
            // not dropped as unused.
            const auto [start, end] = condensed.originalRange(word.startSeconds, word.endSeconds);
            benchmark::DoNotOptimize(start);
            benchmark::DoNotOptimize(end);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(MapTwentyThousandWordsOverTwoThousandSpans)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
