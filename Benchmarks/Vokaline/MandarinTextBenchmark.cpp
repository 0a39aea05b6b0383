/*
 * Times two stages of Mandarin text processing. The first is number normalisation over Chinese
 * text that carries a date, an amount, a percentage or a bare number about every 50 characters.
 * The second is erhua merging, tone sandhi and bopomofo encoding over 100,000 syllables, fed as
 * 5,000 copies of one 20-syllable run.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.h"

#include <array>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using vokaline::MandarinPinyinNormalizer::Syllable;

// 10,000 characters of Chinese text with a date, an amount or a number every 50 characters.
std::string numberedText() {
    // The four forms are used in turn, one after each block of filler.
    const std::array<std::string, 4> numbers = {"2024年3月5日", "¥12.50", "百分之12.5%", "100010"};
    std::string text;
    std::size_t characters = 0;
    for (std::size_t index = 0; characters < 10'000; ++index) {
        // 45 filler characters that cycle through three characters.
        for (int i = 0; i < 45; ++i) text += (i % 3 == 0) ? "我" : (i % 3 == 1) ? "们" : "去";
        text += numbers[index % numbers.size()];
        // The tally counts each block as 50, so the loop makes 200 blocks and uses each number
        // form 50 times.
        characters += 45 + 5;
    }
    return text;
}

// A run of 20 syllables with erhua and third tones among them.
std::vector<Syllable> syllableRun() {
    // Each entry is a base, a tone and an erhua flag, the fields read by the encode call below.
    const std::array<Syllable, 10> pattern = {{{"ni", 3, false},
                                               {"hao", 3, false},
                                               {"hua", 1, false},
                                               {"er", 5, false},
                                               {"bu", 4, false},
                                               {"shi", 4, false},
                                               {"yi", 1, false},
                                               {"ge", 4, false},
                                               {"zhong", 1, false},
                                               {"guo", 2, false}}};
    std::vector<Syllable> run;
    // Twenty entries repeat the ten-syllable pattern twice.
    for (int i = 0; i < 20; ++i) run.push_back(pattern[static_cast<std::size_t>(i) % pattern.size()]);
    return run;
}

}  // namespace

static void BM_NormalizeNumbersIn10000Characters(benchmark::State& state) {
    const std::string text = numberedText();
    for (auto _ : state) benchmark::DoNotOptimize(vokaline::MandarinNumberNormalizer::normalize(text));
    // Measured in UTF-8 bytes of the input, not in characters.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NormalizeNumbersIn10000Characters)->Unit(benchmark::kMillisecond);

// Merge, plain sandhi and encoding of 100,000 syllables in runs of 20, as the pipeline flushes them.
static void BM_MergeSandhiEncode100000Syllables(benchmark::State& state) {
    const std::vector<Syllable> run = syllableRun();
    for (auto _ : state) {
        std::size_t bytes = 0;
        // 100,000 / 20 = 5,000 runs per iteration.
        for (int runs = 0; runs < 100'000 / 20; ++runs) {
            // A fresh copy each time, so every run starts from the same pattern, whatever merge
            // and apply do to the vector.
            std::vector<Syllable> syllables = run;
            vokaline::MandarinErhua::merge(syllables);
            vokaline::MandarinToneSandhi::apply(syllables);
            for (const auto& syllable : syllables)
                if (const auto encoded =
                        vokaline::MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua))
                    bytes += encoded->size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    // Items are syllables, so the rate is syllables per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100'000);
}
BENCHMARK(BM_MergeSandhiEncode100000Syllables)->Unit(benchmark::kMillisecond);
