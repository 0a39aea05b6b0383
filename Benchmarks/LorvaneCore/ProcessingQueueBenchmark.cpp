// The processing queue's bookkeeping: progress updates of one running item
// (each persists and notifies; an unchanged state file is not written again),
// adding 10,000 files in one call, and a state file of 1,000 rows encoded and
// written atomically.
#include "LorvaneCore/Queue/ProcessingQueue.h"

#include <filesystem>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

using namespace lorvane;
namespace fs = std::filesystem;

struct Folder {
    fs::path path = fs::temp_directory_path() / ("queue-benchmark-" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() { fs::remove_all(path); }
};

std::shared_ptr<ProcessingQueue> makeQueue(const Folder& folder) {
    ProcessingQueue::Dependencies dependencies;
    dependencies.persistence = std::make_shared<QueuePersistence>(folder.path / "queue.json");
    dependencies.interfaceLanguage = [] { return InterfaceLanguage::russian; };
    return ProcessingQueue::create(std::move(dependencies));
}

void ThousandProgressUpdates(benchmark::State& state) {
    const Folder folder;
    auto queue = makeQueue(folder);
    queue->add({folder.path / "a.mp3"});
    const platform::UUID id = queue->items()[0].id;
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
            queue->update(id, QueueItemState::running(PipelineStage::transcribing, i / 1000.0));
}
BENCHMARK(ThousandProgressUpdates)->Unit(benchmark::kMillisecond);

void AddTenThousandFiles(benchmark::State& state) {
    const Folder folder;
    std::vector<fs::path> files;
    for (int i = 0; i < 10000; ++i) files.push_back(folder.path / ("f" + std::to_string(i) + ".mp3"));
    for (auto _ : state) {
        state.PauseTiming();
        auto queue = makeQueue(folder);
        state.ResumeTiming();
        queue->add(files);
        queue->add(files);  // all pending now: nothing added
    }
}
BENCHMARK(AddTenThousandFiles)->Unit(benchmark::kMillisecond);

void WriteThousandRows(benchmark::State& state) {
    const Folder folder;
    QueueState queueState;
    for (int i = 0; i < 1000; ++i)
        queueState.items.push_back({(folder.path / ("запись " + std::to_string(i) + ".mp3")).string(), i % 2 == 0,
                                    platform::UUID::random(), "telegram", "Анна"});
    int round = 0;
    for (auto _ : state) {
        QueuePersistence persistence(folder.path / "queue.json");
        queueState.items[0].wantsSpeakers = (++round % 2) == 0;  // a real change every time
        persistence.save(queueState);
    }
}
BENCHMARK(WriteThousandRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
