// The summary's presentation of a large structured summary: 60 sections of 20
// untimed points each, whose times are found among 300 quotes. The pane
// builds it on every redraw and on every change of language.
#include "Lorvane/App/Model/SummaryPresentation.h"
#include "LorvaneCore/Library/TranscriptRecord.h"

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

using namespace lorvane;

namespace {

// Eighteen words; every text below is picked from them by index, so each run builds identical
// data.
const char* const vocabulary[] = {"бюджет",  "серверы",        "запуск",  "отчёт",     "поставщик", "квартал",
                                  "команда", "расходы",        "договор", "поддержка", "клиенты",   "релиз",
                                  "сроки",   "инфраструктура", "оплата",  "закупка",   "проверка",  "документы"};

std::string sentence(size_t seed, size_t words) {
    std::string text;
    for (size_t index = 0; index < words; ++index) {
        if (!text.empty()) text += ' ';
        // The word depends only on seed modulo 18 and the position: for seed 1, positions 0, 1 and
        // 2 give indices 7, 12 and 17, so sentence(1, 3) is "расходы сроки документы и".
        text += vocabulary[(seed * 7 + index * 5) % std::size(vocabulary)];
        if (index % 3 == 2) text += " и";
    }
    return text;
}

// Quotes sit at 0, 10, … 2990 seconds, all over WordRange(0, 1), and the 1200 items carry no time.
// Because 7 and 18 share no factor, an item's 8 words equal the first 8 words of every quote whose
// seed leaves the same remainder modulo 18.
TranscriptRecord largeSummary() {
    StructuredSummary summary;
    summary.title = "Итоги";
    summary.overview = sentence(1, 30);
    for (size_t quote = 0; quote < 300; ++quote)
        summary.quotes.push_back(
            {sentence(quote, 12), WordRange(0, 1), static_cast<double>(quote * 10), std::nullopt, std::nullopt});
    for (size_t index = 0; index < 60; ++index) {
        StructuredSummary::Section section;
        section.title = "Раздел " + std::to_string(index);
        for (size_t item = 0; item < 20; ++item)
            section.items.push_back({sentence(index * 20 + item, 8), std::nullopt, std::nullopt, std::nullopt});
        summary.sections.push_back(std::move(section));
    }
    Transcript transcript("запись.m4a", 3600, TranscriptionLanguage::russian, platform::dateFromUnixSeconds(1740821400),
                          10, 5, {});
    transcript.setStructuredSummary(std::move(summary));
    return TranscriptRecord(platform::UUID::random(), std::move(transcript), std::nullopt, RecordOrigin::local);
}

void presentationOfALargeSummary(benchmark::State& state) {
    // Built once outside the loop, so only make is timed.
    const TranscriptRecord record = largeSummary();
    for (auto _ : state) benchmark::DoNotOptimize(SummaryPresentation::make(record, InterfaceLanguage::russian));
}
BENCHMARK(presentationOfALargeSummary)->Unit(benchmark::kMillisecond);

}  // namespace
