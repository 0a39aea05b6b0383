// The library list the main window shows. visibleRows() over 1,000 records of
// about 9,000 words each with a three-letter query that matches nothing (every
// title, file name and text is looked at), and over 5,000 records with no
// query; the lower-cased search texts are made on the first read and kept
// until the records change, and the figures are of the reads after it. Then
// the library screen made, filled from 5,000 rows (2,000 queue rows at work,
// waiting or failed, then 3,000 records) and painted once at the detail
// area's 784 × 660 on Qt's offscreen platform.
#include "BenchmarkRecordings.h"
#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Library/LibraryList.h"
#include "Lorvane/UI/Library/LibraryScreen.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "WindowBenchmarkSupport.h"

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

using namespace lorvane;

namespace {

// The model over stores in a temporary folder of its own, with these records.
class Library {
private:
    benchmarks::BenchmarkStores stores_{"lorvane-list-bench"};

public:
    Library(int64_t records, int64_t wordsPerRecord) {
        std::vector<TranscriptRecord> list;
        list.reserve(static_cast<size_t>(records));
        for (int64_t index = 0; index < records; ++index)
            list.push_back(TranscriptRecord(platform::UUID::random(), benchmarks::recording(index, wordsPerRecord),
                                            std::nullopt, RecordOrigin::local));
        model.setRecords(std::move(list));
    }

    Localizer localizer{stores_.settings};
    AppModel model{ProcessingQueue::create({}), AppModelServices{
                                                    .settings = stores_.settings,
                                                    .store = stores_.store,
                                                    .postProcessing = stores_.postProcessing,
                                                    .localizer = localizer,
                                                }};
};

// Queue rows in turn running (with a fraction), waiting and failed with a
// message long enough to wrap, so the rows differ in height.
std::vector<QueueRow> queueRows(int count) {
    std::vector<QueueRow> rows(static_cast<size_t>(count));
    for (int index = 0; index < count; ++index) {
        QueueRow& row = rows[static_cast<size_t>(index)];
        row.id = platform::UUID::random();
        row.fileName = "планёрка-" + std::to_string(index) + ".m4a";
        switch (index % 3) {
            case 0:
                row.kind = QueueRow::Kind::running;
                row.stage = "Распознаю речь";
                row.fraction = (index % 100) / 100.0;
                break;
            case 1: row.kind = QueueRow::Kind::waiting; break;
            default:
                row.kind = QueueRow::Kind::failed;
                row.message =
                    "Не удалось прочитать звуковую дорожку: файл обрывается на середине, а в его заголовке "
                    "записана длина больше настоящей. Попробуйте пересохранить запись.";
        }
    }
    return rows;
}

void visibleRowsWithAQuery(benchmark::State& state) {
    static Library library(1000, 9000);
    library.model.setSearch("xyz");
    benchmark::DoNotOptimize(library.model.visibleRows());  // makes the search texts
    for (auto _ : state) benchmark::DoNotOptimize(library.model.visibleRows());
}
BENCHMARK(visibleRowsWithAQuery)->Unit(benchmark::kMillisecond);

void visibleRowsWithoutAQuery(benchmark::State& state) {
    static Library library(5000, 40);
    for (auto _ : state) benchmark::DoNotOptimize(library.model.visibleRows());
}
BENCHMARK(visibleRowsWithoutAQuery)->Unit(benchmark::kMillisecond);

void screenFilledFrom5000RowsAndPainted(benchmark::State& state) {
    benchmarks::offscreenApplication();
    Library library(3000, 40);
    library.model.setQueueRows(queueRows(2000));
    library.model.setHasLoaded(true);
    size_t rows = 0;
    for (auto _ : state) {
        LibraryScreen screen(library.model, library.localizer, LibraryScreenServices{});
        screen.resize(784, 660);
        screen.show();
        benchmark::DoNotOptimize(screen.grab());
        rows = screen.list()->entries().size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(screenFilledFrom5000RowsAndPainted)->Unit(benchmark::kMillisecond);

}  // namespace
