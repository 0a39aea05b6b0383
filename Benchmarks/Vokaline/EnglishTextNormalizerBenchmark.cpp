/*
 * Times the English text normaliser on about 100 kB of a repeated, numeral-heavy sentence, and the
 * spell-out on a million random 64-bit integers, reporting bytes and items processed.
 */
#include "Vokaline/TTS/SSML/SpellOutFormatter.h"
#include "Vokaline/TTS/Shared/EnglishTextNormalizer.h"

#include <random>
#include <string>

#include <benchmark/benchmark.h>

// 100 kB of English dense with numerals of every kind the normaliser reads.
static void BM_NormalizeNumeralText(benchmark::State& state) {
    const std::string sentence =
        "On the 21st at 3:30 pm, 12 of 2024 runners paid $5.25 each; agent 007 scored 3.14 and 1,000 fans saw "
        "lap 112th at 10:05 a.m. ";
    std::string text;
    while (text.size() < 100'000) text += sentence;
    for (auto _ : state) benchmark::DoNotOptimize(vokaline::EnglishTextNormalizer::normalize(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NormalizeNumeralText)->Unit(benchmark::kMillisecond);

// The spell-out over a million random 64-bit integers.
static void BM_SpellOutRandomIntegers(benchmark::State& state) {
    std::mt19937_64 generator(42);
    std::vector<std::int64_t> numbers(1'000'000);
    // Raw 64-bit draws cast to a signed type, so about half the numbers are negative.
    for (auto& number : numbers) number = static_cast<std::int64_t>(generator());
    for (auto _ : state) {
        size_t letters = 0;
        // The lengths are summed so every result is used.
        for (const std::int64_t number : numbers) letters += vokaline::SpellOutFormatter::spellOut(number).size();
        benchmark::DoNotOptimize(letters);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numbers.size()));
}
BENCHMARK(BM_SpellOutRandomIntegers)->Unit(benchmark::kMillisecond);
