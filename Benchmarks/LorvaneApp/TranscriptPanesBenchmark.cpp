// The transcript screen's panes, made and painted once on Qt's offscreen
// platform at 784 × 600: the verbatim pane of a three-hour transcript of
// 5,000 paragraphs (its rows are made only near the view), the readable pane
// of 2,000 paragraphs and the summary pane of a summary with every kind of
// block.
#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Transcript/ReadablePane.h"
#include "Lorvane/UI/Transcript/SummaryPane.h"
#include "Lorvane/UI/Transcript/VerbatimPane.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "WindowBenchmarkSupport.h"

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

using namespace lorvane;

namespace {

// Each benchmark calls this before making widgets, so the offscreen QApplication exists first.
QApplication& application() { return benchmarks::offscreenApplication(); }

// The model over stores in a temporary folder of its own.
class Application {
private:
    benchmarks::BenchmarkStores stores_{"lorvane-panes-bench"};

public:
    Settings& settings = stores_.settings;
    Localizer localizer{settings};
    // The clock is fixed, so whatever the model derives from now is the same on every run.
    AppModel model{ProcessingQueue::create({}), AppModelServices{
                                                    .settings = settings,
                                                    .store = stores_.store,
                                                    .postProcessing = stores_.postProcessing,
                                                    .localizer = localizer,
                                                    .now = [] { return platform::dateFromUnixSeconds(1773136800); },
                                                }};
};

// Twenty entries, chosen below by (paragraph + position) modulo 20, so every run builds the same
// text.
const char* const vocabulary[] = {"итак",    "бюджет",   "растёт",  "и",   "серверы",      "дорожают,", "поэтому",
                                  "запуск",  "сдвигаем", "на",      "две", "недели",       "а",         "отчёт",
                                  "готовим", "к",        "пятнице", "как", "договорились", "раньше."};

// Paragraphs of 8 to 32 words, a word every 0.1 s, two speakers in turn.
TranscriptRecord paragraphs(size_t count) {
    std::vector<TranscriptWord> words;
    std::vector<SpeakerSpan> speakers;
    std::vector<ParagraphSpan> spans;
    double at = 0;
    for (size_t index = 0; index < count; ++index) {
        const auto first = static_cast<int64_t>(words.size());
        // The word count is 8 + (index × 7) mod 25, between 8 and 32: paragraph 0 has 8 words,
        // paragraph 1 has 15 and paragraph 4 has 11.
        for (size_t position = 0; position < 8 + (index * 7) % 25; ++position) {
            // Each word lasts 0.08 s and starts 0.1 s after the previous one, with a confidence of
            // 0.9.
            words.push_back({vocabulary[(index + position) % std::size(vocabulary)], at, at + 0.08, 0.9f});
            at += 0.1;
        }
        const auto last = static_cast<int64_t>(words.size()) - 1;
        spans.push_back(ParagraphSpan{WordRange(first, last)});
        // Even paragraphs go to speaker A and odd ones to B; only A is given a display name below.
        speakers.push_back(SpeakerSpan{WordRange(first, last), index % 2 ? "B" : "A"});
        // A 0.3 s pause between paragraphs; the final value of at becomes the transcript's
        // duration.
        at += 0.3;
    }
    Transcript transcript("запись.m4a", at, TranscriptionLanguage::russian, platform::dateFromUnixSeconds(1740821400),
                          10, 5, std::move(words), std::move(speakers), std::move(spans), {}, {}, {{"A", "Анна"}});
    return TranscriptRecord(platform::UUID::random(), std::move(transcript), std::nullopt, RecordOrigin::local);
}

TranscriptRecord summarised() {
    using Summary = StructuredSummary;
    // Forty paragraphs, so the quotes' word ranges, words 0 to 9, lie within the transcript.
    TranscriptRecord record = paragraphs(40);
    Summary summary;
    summary.title = "Бюджет на второй квартал и сроки запуска";
    summary.subtitle = "Планёрка команды";
    summary.overview = "Обсудили, хватит ли денег на серверы, и решили сдвинуть запуск на две недели.";
    summary.tags = {"бюджет", "запуск", "k8s"};
    summary.quotes = {{"бюджет растёт быстрее плана, серверы дорожают", WordRange(0, 5), 42.4, "Анна", std::nullopt},
                      {"давайте кубер поднимем сами", WordRange(6, 9), 125, std::nullopt, "Давайте поднимем его сами"}};
    Summary::Section theme;
    theme.title = "Деньги и сроки";
    theme.icon = "💰";
    // Each block kind appears: a paragraph with bold and italic markup, an accent and a caution
    // callout, and two quote blocks pointing at quotes 0 and 1 by index.
    theme.body = {
        Summary::Block::makeParagraph("Расходы растут, и это **важно**: серверы подорожали на *треть*."),
        Summary::Block::makeCallout({Summary::Callout::Kind::accent, "💡", "Главное", {"Сдвиг на **две недели**."}}),
        Summary::Block::makeQuote(0),
        Summary::Block::makeCallout(
            {Summary::Callout::Kind::caution, "⚠️", "Риск", {"Серверы могут не приехать."}}),
        Summary::Block::makeQuote(1)};
    Summary::Section points;
    points.title = "Главное";
    for (int index = 0; index < 8; ++index)
        points.items.push_back({"Бюджет растёт быстрее плана, пункт " + std::to_string(index), std::nullopt,
                                std::nullopt, index % 2 ? std::optional<double>(index * 60.0) : std::nullopt});
    Summary::Section assignments;
    assignments.title = "Поручения";
    // The three items fill both, one or neither of the two middle fields.
    assignments.items = {{"Подготовить отчёт, до пятницы", "Анна", std::nullopt, std::nullopt},
                         {"Согласовать закупку серверов", "Борис", "к марту", std::nullopt},
                         {"Написать всем итоги", std::nullopt, std::nullopt, std::nullopt}};
    summary.sections = {theme, points, assignments};
    summary.checklist = {{"Анна", {{"Отправить счёт", "до пятницы"}, {"Письмо поставщику", std::nullopt}}}};
    record.transcript.setStructuredSummary(std::move(summary));
    return record;
}

// Each iteration makes, sizes, shows and grabs a new pane; the unique_ptr destroys it at the end
// of the iteration, so destruction is timed as well.
template <typename Make>
void makeAndPaint(benchmark::State& state, Make make) {
    for (auto _ : state) {
        std::unique_ptr<QWidget> pane = make();
        pane->resize(784, 600);
        pane->show();
        benchmark::DoNotOptimize(pane->grab());
    }
}

void verbatimPaneOf5000Paragraphs(benchmark::State& state) {
    application();
    Application app;
    // Built once outside the loop, so only the pane is timed.
    const TranscriptRecord record = paragraphs(5000);
    makeAndPaint(state, [&] { return std::make_unique<VerbatimPane>(record, app.model, app.localizer); });
}
BENCHMARK(verbatimPaneOf5000Paragraphs)->Unit(benchmark::kMillisecond);

void readablePaneOf2000Paragraphs(benchmark::State& state) {
    application();
    // A one-paragraph record serves as the base; the 2000 readable paragraphs come from the text
    // set below.
    TranscriptRecord record = paragraphs(1);
    std::string text;
    // Each paragraph ends in its own number and a blank line, so the 2000 paragraphs are distinct.
    for (size_t index = 0; index < 2000; ++index)
        text +=
            "Итак, бюджет растёт, а серверы дорожают, поэтому запуск сдвигаем на две недели, а отчёт готовим к "
            "пятнице, как и договорились раньше. Абзац " +
            std::to_string(index) + ".\n\n";
    record.transcript.setReadable(ReadableVersion{text, "model", 1, platform::dateFromUnixSeconds(1740821400)});
    makeAndPaint(state, [&] { return std::make_unique<ReadablePane>(record); });
}
BENCHMARK(readablePaneOf2000Paragraphs)->Unit(benchmark::kMillisecond);

void summaryPaneOfEveryKindOfBlock(benchmark::State& state) {
    application();
    Application app;
    const TranscriptRecord record = summarised();
    // The pane takes the model, the record, the localizer and the settings, all of which outlive
    // each iteration.
    makeAndPaint(state, [&] { return std::make_unique<SummaryPane>(app.model, record, app.localizer, app.settings); });
}
BENCHMARK(summaryPaneOfEveryKindOfBlock)->Unit(benchmark::kMillisecond);

}  // namespace
