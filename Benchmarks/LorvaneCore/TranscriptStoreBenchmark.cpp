// The library store without index or cache: every listing reads and decodes
// every record file, and a search is a listing plus a lower-cased substring
// filter. Libraries of 10,000 and 100,000 short records (about 50 words each) and of 300
// long ones (10,000 words each), with speakers and paragraphs as the pipeline
// writes them. A query that matches nothing makes the search look at every text.
#include "BenchmarkRecordings.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "Platform/JSON/JsonStyle.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

// A library folder filled once per shape, under a temporary folder of its own
// (removed at exit).
class Library {
public:
    static fs::path use(int64_t records, int64_t wordsPerRecord) {
        static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<Library>> libraries;
        auto& library = libraries[{records, wordsPerRecord}];
        if (!library) library = std::make_unique<Library>(records, wordsPerRecord);
        return library->dataHome_ / "Lorvane" / "Transcripts";
    }

    Library(int64_t records, int64_t wordsPerRecord) {
        std::string pattern = (fs::temp_directory_path() / "lorvane-store-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        dataHome_ = pattern;
        const fs::path folder = dataHome_ / "Lorvane" / "Transcripts";
        fs::create_directories(folder);
        for (int64_t i = 0; i < records; ++i) {
            const TranscriptRecord record(platform::UUID::random(), benchmarks::recording(i, wordsPerRecord),
                                          std::nullopt, RecordOrigin::local);
            std::ofstream(folder / (record.id.string() + ".json"), std::ios::binary)
                << platform::json::encodePretty(record.toJSON());
        }
    }
    ~Library() {
        std::error_code error;
        fs::remove_all(dataHome_, error);
    }

private:
    fs::path dataHome_;
};

void BM_AllShortRecords(benchmark::State& state) {
    TranscriptStore store(Library::use(10'000, 50));
    for (auto _ : state) benchmark::DoNotOptimize(store.all());
}
BENCHMARK(BM_AllShortRecords)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A library ten times larger, for its time and, run alone
// (--benchmark_filter=HundredThousand), the process's peak memory.
void BM_AllShortRecordsHundredThousand(benchmark::State& state) {
    TranscriptStore store(Library::use(100'000, 50));
    for (auto _ : state) benchmark::DoNotOptimize(store.all());
}
BENCHMARK(BM_AllShortRecordsHundredThousand)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SearchShortRecords(benchmark::State& state) {
    TranscriptStore store(Library::use(10'000, 50));
    for (auto _ : state) benchmark::DoNotOptimize(store.search("  Протокол собрания \n"));
}
BENCHMARK(BM_SearchShortRecords)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AllLongRecords(benchmark::State& state) {
    TranscriptStore store(Library::use(300, 10'000));
    for (auto _ : state) benchmark::DoNotOptimize(store.all());
}
BENCHMARK(BM_AllLongRecords)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SearchLongRecords(benchmark::State& state) {
    TranscriptStore store(Library::use(300, 10'000));
    for (auto _ : state) benchmark::DoNotOptimize(store.search("  Протокол собрания \n"));
}
BENCHMARK(BM_SearchLongRecords)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
