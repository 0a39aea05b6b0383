#include "LorvaneCore/Text/BuiltInSpellings.h"
#include "LorvaneCore/Text/DictationCorrections.h"
#include "LorvaneCore/Text/TranscriptCorrector.h"

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// The pipeline's use: the corrector once per recognised word, here with the
// largest rule list (512 user rules, the built-in spellings and the Latin
// term restorations: 825) over 10 000 one-word texts.
static void BM_CorrectorPerWord(benchmark::State& state) {
    std::vector<lorvane::TranscriptCorrection> user;
    for (int i = 0; i < 512; ++i) user.push_back({"термин" + std::to_string(i) + "ка", "Term" + std::to_string(i)});
    const auto rules = lorvane::dictationCorrections(user, true, true);
    const std::vector<std::string> words = {"мы",    "ставим",    "кубернетес", "и",       "javascript",
                                            "потом", "термин7ка", "докер",      "сегодня", "вечером"};
    std::vector<std::string> texts;
    for (int i = 0; i < 10000; ++i) texts.push_back(words[static_cast<size_t>(i) % words.size()]);
    for (auto _ : state) {
        int applied = 0;
        for (const auto& text : texts) applied += lorvane::TranscriptCorrector::apply(text, rules).appliedCount;
        benchmark::DoNotOptimize(applied);
    }
    state.counters["rules"] = static_cast<double>(rules.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_CorrectorPerWord)->Unit(benchmark::kMillisecond)->Iterations(3);
