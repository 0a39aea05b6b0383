// Exports that reshape a whole transcript: the self-contained HTML page (font
// rules built once, then reused), SRT subtitles regrouped from the words, and a
// Word file written to disk.
#include "LorvaneCore/Export/DocxExporter.h"
#include "LorvaneCore/Export/EmbeddedFonts.h"
#include "LorvaneCore/Export/ExportOptions.h"
#include "LorvaneCore/Export/HtmlExport.h"
#include "LorvaneCore/Export/SubtitleExport.h"
#include "LorvaneCore/Transcript/Transcript.h"

#include <filesystem>
#include <unistd.h>

#include <benchmark/benchmark.h>

using namespace lorvane;
using Summary = StructuredSummary;

namespace {

// Words in paragraphs of 40 with two alternating speakers (a speaker change
// every 200 words), a sentence end every 12 words, and a structured summary.
Transcript largeTranscript(int64_t wordCount) {
    std::vector<TranscriptWord> words;
    std::vector<SpeakerSpan> speakers;
    std::vector<ParagraphSpan> paragraphs;
    const auto created = platform::dateFromUnixSeconds(1740821400);
    for (int64_t i = 0; i < wordCount; ++i)
        words.push_back({i % 12 == 11 ? "слово." : (i % 5 == 4 ? "word," : "слово"), i * 0.4, i * 0.4 + 0.3, 0.9f});
    for (int64_t first = 0; first < wordCount; first += 200)
        speakers.push_back({WordRange(first, std::min(first + 199, wordCount - 1)), (first / 200) % 2 ? "B" : "A"});
    for (int64_t first = 0; first < wordCount; first += 40)
        paragraphs.push_back({WordRange(first, std::min(first + 39, wordCount - 1))});
    Transcript transcript("запись.m4a", wordCount * 0.4, TranscriptionLanguage::russian, created, 120, 40,
                          std::move(words), std::move(speakers), std::move(paragraphs), {}, {},
                          {{"A", "Анна"}, {"B", "Борис"}});
    Summary summary;
    summary.templateTitle = "Дайджест";
    summary.title = "Встреча";
    summary.overview = "Обсудили **бюджет** и сроки.";
    for (int section = 0; section < 8; ++section) {
        Summary::Section value;
        value.title = "Раздел " + std::to_string(section);
        value.items = {{"Решение **важное**", "Анна", "март", std::nullopt},
                       {"Ещё одно", std::nullopt, std::nullopt, 12.0}};
        // Section n's body quotes quote n, and n runs only to 7, within the 12 quotes added below.
        value.body = {Summary::Block::makeParagraph("Абзац с **выделением**."), Summary::Block::makeQuote(section)};
        summary.sections.push_back(std::move(value));
    }
    for (int quote = 0; quote < 12; ++quote)
        summary.quotes.push_back(
            {"цитата " + std::to_string(quote), WordRange(quote, quote + 3), quote * 10.0, "A", std::nullopt});
    summary.checklist = {{"Задачи", {{"Сделать", "потому что"}, {"Проверить", std::nullopt}}}};
    transcript.setStructuredSummary(std::move(summary));
    return transcript;
}

}  // namespace

static void BM_HtmlPage20000Words(benchmark::State& state) {
    const auto transcript = largeTranscript(20'000);
    // Builds the font rules before the loop, so the timed pages reuse them instead of paying for
    // the first build.
    benchmark::DoNotOptimize(EmbeddedFonts::css());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string page = TranscriptExporter::html(transcript, ExportOptions{});
        bytes = page.size();
        benchmark::DoNotOptimize(page.data());
    }
    // Reports the size of the last page made.
    state.counters["pageBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HtmlPage20000Words)->Unit(benchmark::kMillisecond);

static void BM_Srt50000Words(benchmark::State& state) {
    const auto transcript = largeTranscript(50'000);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            TranscriptExporter::subtitles(transcript, ",", std::nullopt, true, TranscriptExporter::CueText::asSpoken));
}
BENCHMARK(BM_Srt50000Words)->Unit(benchmark::kMillisecond);

static void BM_DocxFile20000Words(benchmark::State& state) {
    const auto transcript = largeTranscript(20'000);
    const auto destination =
        std::filesystem::temp_directory_path() / ("lorvane-benchmark-" + std::to_string(::getpid()) + ".docx");
    // Every iteration overwrites the same file, which is removed once after the loop.
    for (auto _ : state) DocxExporter::write(transcript, ExportOptions{}, destination);
    std::filesystem::remove(destination);
}
BENCHMARK(BM_DocxFile20000Words)->Unit(benchmark::kMillisecond);
