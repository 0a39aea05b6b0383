#include "Vokaline/TTS/SSML/SSMLProcessor.h"

#include <string>

#include <benchmark/benchmark.h>

// About 10 kB of text holding 200 elements (phoneme, sub and say-as in turn).
static void BM_ProcessMarkedUpText(benchmark::State& state) {
    const std::string phoneme = R"(Say <phoneme alphabet="ipa" ph="t ə m eɪ t oʊ">tomato</phoneme> now, )";
    const std::string sub = R"(the <sub alias="World Wide Web Consortium">W3C</sub> wrote it down, )";
    const std::string sayAs = R"(on <say-as interpret-as="date" format="mdy">12/25/2024</say-as> at last. )";
    const std::string filler = "Plain words stand between the elements for a while longer here. ";
    std::string text;
    for (int element = 0; element < 200; ++element)
        text += (element % 3 == 0 ? phoneme : element % 3 == 1 ? sub : sayAs) + (element % 3 == 2 ? filler : "");
    while (text.size() < 10'000) text += filler;
    for (auto _ : state) benchmark::DoNotOptimize(vokaline::SSMLProcessor::process(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ProcessMarkedUpText)->Unit(benchmark::kMicrosecond);

// The same size of text without "<": returned without any pattern work.
static void BM_ProcessPlainText(benchmark::State& state) {
    std::string text;
    while (text.size() < 10'000) text += "Plain words with no markup at all, only sentences. ";
    for (auto _ : state) benchmark::DoNotOptimize(vokaline::SSMLProcessor::process(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ProcessPlainText)->Unit(benchmark::kMicrosecond);

// An opening repeated with no ">" after it (phoneme, sub, say-as by the first
// argument) up to the second argument's size: the time grows with the size.
static void BM_ProcessUnclosedOpenings(benchmark::State& state) {
    const char* openings[] = {"<phoneme ", "<sub ", "<say-as "};
    const std::string opening = openings[state.range(0)];
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(1))) text += opening;
    for (auto _ : state) benchmark::DoNotOptimize(vokaline::SSMLProcessor::process(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ProcessUnclosedOpenings)->ArgsProduct({{0, 1, 2}, {100'000, 1'000'000}})->Unit(benchmark::kMillisecond);
