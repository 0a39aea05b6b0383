/*
 * Builds a transcript once, outside the timed loop, then each iteration repeats the summary
 * builder's preparation from scratch: segments, numbered text, character count and split.
 */
#include "LorvaneCore/Summary/SummaryBuilder.h"
#include "LorvaneCore/Text/UnicodeText.h"

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// The builder's text work before any request: the numbered text of a
// 40 000-word transcript of 2 000 paragraphs, its length in characters and
// the split into parts.
static void BM_NumberedTextCountAndSplit(benchmark::State& state) {
    std::vector<lorvane::TranscriptWord> words;
    std::vector<lorvane::ParagraphSpan> paragraphs;
    std::vector<lorvane::SpeakerSpan> speakers;
    // Every seventh word in a paragraph (w = 6 and 13) ends with a full stop. Paragraphs 0, 3, 6
    // and so on belong to S1 and the rest to S2.
    for (int p = 0; p < 2000; ++p) {
        const auto first = static_cast<int64_t>(words.size());
        for (int w = 0; w < 20; ++w) {
            // Start times follow the global word index, so paragraph 1 begins at word 20, at 8.0
            // s.
            const double start = static_cast<double>(words.size()) * 0.4;
            words.push_back({w % 7 == 6 ? "слово." : "слово", start, start + 0.3, 0.9f});
        }
        const auto last = static_cast<int64_t>(words.size()) - 1;
        paragraphs.push_back({lorvane::WordRange(first, last)});
        speakers.push_back({lorvane::WordRange(first, last), p % 3 == 0 ? "S1" : "S2"});
    }
    const lorvane::Transcript transcript("bench.m4a", 16000, lorvane::TranscriptionLanguage::russian, {}, 0, 0,
                                         std::move(words), std::move(speakers), std::move(paragraphs));
    for (auto _ : state) {
        // Segments are rebuilt inside the loop so that their cost is part of the timing.
        const auto segments = transcript.segments();
        const std::string numbered = lorvane::SummaryBuilder::numberedText(segments, transcript);
        benchmark::DoNotOptimize(lorvane::characterCount(numbered));
        benchmark::DoNotOptimize(
            lorvane::SummaryBuilder::split(numbered, lorvane::SummaryBuilder::charactersPerRequest));
    }
}
BENCHMARK(BM_NumberedTextCountAndSplit)->Unit(benchmark::kMillisecond);
