// Markdown and plain-text export of a long meeting: 20,000 words in 500
// paragraphs, four speakers, polished paragraphs and a structured summary.
#include "LorvaneCore/Export/ExportOptions.h"
#include "LorvaneCore/Export/MarkdownExport.h"
#include "LorvaneCore/Export/PlainTextExport.h"
#include "LorvaneCore/Transcript/Transcript.h"

#include <benchmark/benchmark.h>

using namespace lorvane;

namespace {

// Gives 500 paragraphs of 40 words whose speakers cycle S1 to S4. Paragraphs whose first word is a
// multiple of 120 are polished: 0, 120 up to 19920, which is 167 in all.
Transcript longMeeting() {
    constexpr int64_t wordCount = 20000;
    constexpr int64_t paragraphWords = 40;
    std::vector<TranscriptWord> words;
    // Two entries carry punctuation and one is in Latin script, so both the punctuation and the
    // mixed-script paths of the exporters are used.
    const char* vocabulary[] = {"бюджет", "сроки,", "давайте", "обсудим", "Kubernetes", "итог."};
    for (int64_t i = 0; i < wordCount; ++i)
        words.push_back({vocabulary[i % 6], 0.4 * static_cast<double>(i), 0.4 * static_cast<double>(i) + 0.3, 0.9f});
    std::vector<ParagraphSpan> paragraphs;
    std::vector<SpeakerSpan> speakers;
    std::vector<PolishedSpan> polished;
    for (int64_t first = 0; first < wordCount; first += paragraphWords) {
        // WordRange is inclusive here: the first paragraph covers words 0 to 39.
        const WordRange range(first, first + paragraphWords - 1);
        paragraphs.push_back({range});
        speakers.push_back({range, "S" + std::to_string(first / paragraphWords % 4 + 1)});
        if (first % (paragraphWords * 3) == 0)
            polished.push_back({range, "Причёсанный абзац о бюджете и сроках.", "m", 1, {}});
    }
    Transcript transcript("meeting.m4a", 8000, TranscriptionLanguage::russian,
                          platform::dateFromUnixSeconds(1740821400), 300, 200, words, speakers, paragraphs, polished);
    // Only S1 and S2 get names; S3 and S4 keep their labels.
    transcript.setSpeakerNames({{"S1", "Анна"}, {"S2", "Борис"}});
    StructuredSummary summary;
    summary.templateTitle = "Дайджест";
    summary.title = "Планёрка";
    summary.overview = "Обсудили бюджет и сроки.";
    // Eight sections, each with one item, a paragraph block and a quote block that points at quote
    // i. With ten quotes, indices 0 to 7 all exist.
    for (int i = 0; i < 8; ++i)
        summary.sections.push_back(
            {"Раздел " + std::to_string(i),
             {{"Пункт", "Анна", "пятница", std::nullopt}},
             "📌",
             {StructuredSummary::Block::makeParagraph("Абзац раздела."), StructuredSummary::Block::makeQuote(i)},
             std::nullopt});
    // Each quote spans two words, i and i + 1, with times 4 s apart.
    for (int i = 0; i < 10; ++i)
        summary.quotes.push_back({"цитата", WordRange(i, i + 1), 4.0 * i, "Анна", std::nullopt});
    transcript.setStructuredSummary(summary);
    return transcript;
}

void BM_MarkdownExport(benchmark::State& state) {
    // The transcript is built outside the loop, so only the export is timed, with the default
    // options.
    const Transcript transcript = longMeeting();
    const ExportOptions options;
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptExporter::markdown(transcript, options));
}
BENCHMARK(BM_MarkdownExport)->Unit(benchmark::kMillisecond);

void BM_PlainTextExport(benchmark::State& state) {
    const Transcript transcript = longMeeting();
    const ExportOptions options;
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptExporter::plainText(transcript, options));
}
BENCHMARK(BM_PlainTextExport)->Unit(benchmark::kMillisecond);

}  // namespace
