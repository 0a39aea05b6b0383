// The HTML export of a two-hour Russian transcript (20,000 words, the
// embedded fonts, some ninety pages) printed to PDF off screen by a renderer
// that has printed before; apart, the first call of a process, which also
// starts the page engine and its renderer; and, as the anchor, the HTML
// export of the same record. Each splits its time into loading and
// measuring, the wait for the fonts, and printing and writing.
#include "BenchmarkFolder.h"
#include "Lorvane/App/PDF/PDFPageRenderer.h"
#include "Lorvane/Shell/WebEngineStart.h"
#include "LorvaneCore/Export/ExportOptions.h"
#include "LorvaneCore/Export/HtmlExport.h"
#include "LorvaneCore/Transcript/Transcript.h"
#include "Platform/Date.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

using namespace lorvane;

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "PDFExportBenchmark";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* instance = [] {
        prepareWebEngine();
        return new QApplication(argc, argv);
    }();
    return *instance;
}

const char* const vocabulary[] = {"итак",    "бюджет",   "растёт",  "и",   "серверы",      "дорожают,", "поэтому",
                                  "запуск",  "сдвигаем", "на",      "две", "недели",       "а",         "отчёт",
                                  "готовим", "к",        "пятнице", "как", "договорились", "раньше."};

// Two hours of speech: 20,000 words in paragraphs of 40, two speakers in turn.
Transcript twoHourTranscript() {
    std::vector<TranscriptWord> words;
    std::vector<SpeakerSpan> speakers;
    std::vector<ParagraphSpan> spans;
    const double step = 7200.0 / 20000;
    for (size_t index = 0; index < 20000; ++index) {
        const double at = static_cast<double>(index) * step;
        words.push_back({vocabulary[(index * 7 + index / 40) % std::size(vocabulary)], at, at + step * 0.8, 0.9f});
        if (index % 40 == 39) {
            const WordRange range(static_cast<int64_t>(index - 39), static_cast<int64_t>(index));
            spans.push_back(ParagraphSpan{range});
            speakers.push_back(SpeakerSpan{range, (index / 40) % 2 ? "B" : "A"});
        }
    }
    return Transcript("запись.m4a", 7200, TranscriptionLanguage::russian, platform::dateFromUnixSeconds(1740821400), 10,
                      5, std::move(words), std::move(speakers), std::move(spans), {}, {},
                      {{"A", "Анна"}, {"B", "Борис"}});
}

std::string twoHourExport() { return TranscriptExporter::html(twoHourTranscript(), ExportOptions{}); }

// The stages of the calls of a renderer made with its options, summed over the calls timed.
class StageClock {
public:
    explicit StageClock(PDFRenderOptions& options) {
        options.stageReached = [this](PDFRenderStage stage, QWebEnginePage&) {
            if (stage == PDFRenderStage::settling) settleBegan_ = static_cast<double>(clock_.elapsed());
            if (stage == PDFRenderStage::printRequested) printAsked_ = static_cast<double>(clock_.elapsed());
        };
    }
    void start() { clock_.start(); }
    void stop() {
        loading_ += settleBegan_;
        settling_ += printAsked_ - settleBegan_;
        printing_ += static_cast<double>(clock_.elapsed()) - printAsked_;
    }
    void report(benchmark::State& state) const {
        const double runs = static_cast<double>(state.iterations());
        state.counters["load_ms"] = loading_ / runs;
        state.counters["settle_ms"] = settling_ / runs;
        state.counters["print_ms"] = printing_ / runs;
    }

private:
    QElapsedTimer clock_;
    double loading_ = 0, settling_ = 0, printing_ = 0, settleBegan_ = 0, printAsked_ = 0;
};

// Writes one PDF and waits for it, serving the event loop.
void writePDF(PDFPageRenderer& renderer, const std::string& html, const std::filesystem::path& destination) {
    QEventLoop loop;
    bool failed = false;
    renderer.write(html, destination, [&](std::exception_ptr error) {
        failed = error != nullptr;
        loop.quit();
    });
    loop.exec();
    if (failed) std::abort();
}

void firstExportOfTheProcess(benchmark::State& state) {
    application();
    benchmarks::BenchmarkFolder folder("lorvane-pdf-bench");
    const std::string html = twoHourExport();
    PDFRenderOptions options;
    options.temporaryFolder = [&] { return folder.path(); };
    StageClock stages(options);
    for (auto _ : state) {
        stages.start();
        PDFPageRenderer renderer(options);
        writePDF(renderer, html, folder.path() / "first.pdf");
        stages.stop();
    }
    stages.report(state);
}
BENCHMARK(firstExportOfTheProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

void twoHourTranscriptToPDF(benchmark::State& state) {
    application();
    benchmarks::BenchmarkFolder folder("lorvane-pdf-bench");
    const std::string html = twoHourExport();
    PDFRenderOptions options;
    options.temporaryFolder = [&] { return folder.path(); };
    StageClock stages(options);
    PDFPageRenderer renderer(std::move(options));
    // A process that has printed before.
    writePDF(renderer, html, folder.path() / "transcript.pdf");
    for (auto _ : state) {
        stages.start();
        writePDF(renderer, html, folder.path() / "transcript.pdf");
        stages.stop();
    }
    stages.report(state);
    state.counters["html_MB"] = static_cast<double>(html.size()) / (1 << 20);
    state.counters["pdf_MB"] =
        static_cast<double>(std::filesystem::file_size(folder.path() / "transcript.pdf")) / (1 << 20);
}
BENCHMARK(twoHourTranscriptToPDF)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void htmlExportOfTheSameRecord(benchmark::State& state) {
    const Transcript transcript = twoHourTranscript();
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptExporter::html(transcript, ExportOptions{}));
}
BENCHMARK(htmlExportOfTheSameRecord)->Unit(benchmark::kMillisecond);

}  // namespace
