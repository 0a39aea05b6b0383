// Reading a whole transcript: the plain text through the segment view with
// glossary replacements, and the JSON round trip of a library record's
// document (value → text in the file style → value).
#include "LorvaneCore/Transcript/Transcript.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"

#include <benchmark/benchmark.h>

using namespace lorvane;

namespace {

// 20,000 words in 500 paragraphs of 40, 2,000 glossary spans, a polished
// paragraph every tenth.
Transcript largeTranscript() {
    const int64_t wordCount = 20'000;
    std::vector<TranscriptWord> words;
    std::vector<ParagraphSpan> paragraphs;
    std::vector<GlossarySpan> glossary;
    std::vector<PolishedSpan> polished;
    const auto created = platform::dateFromUnixSeconds(1740821400);
    // Every ninth word (i = 8, 17, …) ends with a comma, and words are 0.4 s apart.
    for (int64_t i = 0; i < wordCount; ++i)
        words.push_back({i % 9 == 8 ? "слово," : "слово", i * 0.4, i * 0.4 + 0.3, 0.87f});
    for (int64_t first = 0; first < wordCount; first += 40) {
        paragraphs.push_back({WordRange(first, first + 39)});
        // Paragraphs 0, 10 up to 490 are polished: 50 of the 500.
        if ((first / 40) % 10 == 0)
            polished.push_back({WordRange(first, first + 39), "Причёсанный текст.", "m", 1, created});
    }
    // Two-word spans start at 3, 13 and so on up to 19993, which is 2,000 spans. Since they start
    // at offset 3 or 13 within a paragraph, none crosses a paragraph boundary.
    for (int64_t first = 3; first + 1 < wordCount; first += 10)
        glossary.push_back({WordRange(first, first + 1), "Термин", "rule", 0.91});
    // Duration is 20,000 × 0.4 = 8,000 s; the transcript has no speaker spans.
    return Transcript("запись.m4a", wordCount * 0.4, TranscriptionLanguage::russian, created, 120, 40, std::move(words),
                      {}, std::move(paragraphs), std::move(polished), std::move(glossary));
}

}  // namespace

static void BM_PlainTextWithGlossary(benchmark::State& state) {
    const auto transcript = largeTranscript();
    // Only plainText is timed; building the transcript happens once before the loop.
    for (auto _ : state) benchmark::DoNotOptimize(transcript.plainText());
}
BENCHMARK(BM_PlainTextWithGlossary)->Unit(benchmark::kMillisecond);

// Each iteration does both directions, encoding to pretty text and then parsing and decoding; the
// two benchmarks below time each half alone.
static void BM_JSONEncodeDecode(benchmark::State& state) {
    const auto transcript = largeTranscript();
    for (auto _ : state) {
        const std::string text = platform::json::encodePretty(transcript.toJSON());
        benchmark::DoNotOptimize(Transcript::fromJSON(platform::parseJson(text)));
    }
}
BENCHMARK(BM_JSONEncodeDecode)->Unit(benchmark::kMillisecond);

static void BM_JSONEncode(benchmark::State& state) {
    const auto transcript = largeTranscript();
    for (auto _ : state) benchmark::DoNotOptimize(platform::json::encodePretty(transcript.toJSON()));
}
BENCHMARK(BM_JSONEncode)->Unit(benchmark::kMillisecond);

static void BM_JSONDecode(benchmark::State& state) {
    // The text is encoded once before the loop, so only parseJson and fromJSON are timed.
    const std::string text = platform::json::encodePretty(largeTranscript().toJSON());
    for (auto _ : state) benchmark::DoNotOptimize(Transcript::fromJSON(platform::parseJson(text)));
}
BENCHMARK(BM_JSONDecode)->Unit(benchmark::kMillisecond);
