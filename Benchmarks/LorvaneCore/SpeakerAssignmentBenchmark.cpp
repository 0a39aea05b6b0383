// Giving 20,000 words their speakers from 2,000 sorted diarizer segments: one
// pass over the words with a cursor into the segments.
#include "LorvaneCore/Diarization/Diarization.h"

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using namespace lorvane;

void AssignTwentyThousandWords(benchmark::State& state) {
    std::vector<Diarization::Segment> segments;
    for (int i = 0; i < 2000; ++i) segments.push_back({"S" + std::to_string(i % 4 + 1), i * 3.0, i * 3.0 + 2.9});
    std::vector<TranscriptWord> words;
    for (int i = 0; i < 20000; ++i) words.push_back({"слово", i * 0.3, i * 0.3 + 0.25, 0.9f});
    for (auto _ : state) benchmark::DoNotOptimize(Diarization::assignSpeakers(segments, words));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(AssignTwentyThousandWords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
