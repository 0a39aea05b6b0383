// The library store without index or cache: every listing reads and decodes
// every record file, and a search is a listing plus a lower-cased substring
// filter. Libraries of 10,000 and 100,000 short records (about 50 words each) and of 300
// long ones (10,000 words each), with speakers and paragraphs as the pipeline
// writes them. A query that matches nothing makes the search look at every text.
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

Transcript recording(int64_t index, int64_t wordCount) {
    static const char* vocabulary[] = {"сегодня", "мы",      "обсудили", "бюджет",   "и",
                                       "сроки",   "проекта", "release",  "команда",  "согласна.",
                                       "next",    "steps,",  "вопрос",   "остаётся", "открытым."};
    std::vector<TranscriptWord> words;
    words.reserve(static_cast<size_t>(wordCount));
    for (int64_t i = 0; i < wordCount; ++i)
        words.push_back({vocabulary[(i * 7 + index) % 15], i * 0.41, i * 0.41 + 0.33, 0.87f});
    std::vector<SpeakerSpan> speakers;
    for (int64_t first = 0; first < wordCount; first += 120)
        speakers.push_back({WordRange(first, std::min(first + 119, wordCount - 1)), (first / 120) % 2 ? "B" : "A"});
    return Transcript("запись-" + std::to_string(index) + ".m4a", wordCount * 0.41, TranscriptionLanguage::russian,
                      platform::dateFromUnixSeconds(1740821400 + index * 60), 30, 10, std::move(words),
                      std::move(speakers));
}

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
            const TranscriptRecord record(platform::UUID::random(), recording(i, wordsPerRecord), std::nullopt,
                                          RecordOrigin::local);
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
