// The library list the main window shows: visibleRows() over 1,000 records of
// about 9,000 words each with a three-letter query that matches nothing (every
// title, file name and text is looked at), and over 5,000 records with no
// query. The lower-cased search texts are made on the first read and kept
// until the records change; the figures are of the reads after it.
#include "BenchmarkFolder.h"
#include "BenchmarkRecordings.h"
#include "Lorvane/App/AppModel.h"
#include "Lorvane/UI/Localizer.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/PostProcessing/PostProcessingPersistence.h"
#include "LorvaneCore/PostProcessing/PostProcessingQueue.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Defaults/UserDefaults.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

// The model over stores in a temporary folder of its own, with these records.
class Library {
public:
    Library(int64_t records, int64_t wordsPerRecord) {
        std::vector<TranscriptRecord> list;
        list.reserve(static_cast<size_t>(records));
        for (int64_t index = 0; index < records; ++index)
            list.push_back(TranscriptRecord(platform::UUID::random(), benchmarks::recording(index, wordsPerRecord),
                                            std::nullopt, RecordOrigin::local));
        model.setRecords(std::move(list));
    }

private:
    benchmarks::BenchmarkFolder folder{"lorvane-list-bench"};
    const fs::path& folder_ = folder.path();
    platform::UserDefaults defaults_{"com.quarnesh.lorvane", folder_};
    SecretStore secrets_{folder_ / "secrets.dat"};
    Settings settings_{defaults_, secrets_};
    TranscriptStore store_{folder_ / "Transcripts"};
    SummaryTemplateStore templates_{folder_ / "Templates"};
    PostProcessingPersistence persistence_{folder_};
    PostProcessingQueue postProcessing_{settings_, store_, templates_, persistence_};
    Localizer localizer_{settings_};

public:
    AppModel model{ProcessingQueue::create({}), AppModelServices{
                                                    .settings = settings_,
                                                    .store = store_,
                                                    .postProcessing = postProcessing_,
                                                    .localizer = localizer_,
                                                }};
};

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

}  // namespace
