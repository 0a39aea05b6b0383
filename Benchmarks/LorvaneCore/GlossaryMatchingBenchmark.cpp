/*
 * Times Glossary::matches on words and terms built by the same deterministic syllable generator,
 * so every run sees identical input.
 */
#include "LorvaneCore/Glossary/Glossary.h"

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// Russian-looking syllables make words and terms whose keys differ.
std::string syllables(unsigned seed, int count) {
    static const char* const parts[] = {"ка", "ро", "ми", "ту", "не", "ла", "зо", "бу", "ви", "шо", "де", "ры"};
    std::string text;
    for (int i = 0; i < count; ++i) {
        // A linear congruential step; the bits from 16 upward pick one of the 12 syllables, and
        // the same seed always gives the same text.
        seed = seed * 1103515245u + 12345u;
        text += parts[(seed >> 16) % 12];
    }
    return text;
}

}  // namespace

// The pipeline's call: 10 000 recognised words against 200 terms with two variants each.
static void BM_GlossaryMatches(benchmark::State& state) {
    std::vector<lorvane::TranscriptWord> words;
    for (int i = 0; i < 10000; ++i) {
        const double start = i * 0.3;
        words.push_back({syllables(static_cast<unsigned>(i), 1 + i % 3), start, start + 0.25, 0.9f});
    }
    std::vector<lorvane::GlossaryTerm> terms;
    for (int t = 0; t < 200; ++t) {
        lorvane::GlossaryTerm term;
        term.id = platform::UUID::random();
        // Terms of 3 to 5 syllables with one 4-syllable alias, seeded from 100000 and 200000 so
        // their seeds never meet the words' seeds 0 to 9999.
        term.text = syllables(static_cast<unsigned>(100000 + t), 3 + t % 3);
        term.aliases = {syllables(static_cast<unsigned>(200000 + t), 4)};
        terms.push_back(term);
    }
    for (auto _ : state) benchmark::DoNotOptimize(lorvane::Glossary::matches(words, terms));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_GlossaryMatches)->Unit(benchmark::kMillisecond)->Iterations(3);
