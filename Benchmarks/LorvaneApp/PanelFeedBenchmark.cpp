// The panel feed's refresh over a queue of 1,000 recordings whose durations
// are all known: every listed path is looked up in the duration table (none is
// opened again) and five rows are built.
#include "BenchmarkFolder.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/MenuPanelModel.h"
#include "Lorvane/Program/MediaDurations.h"
#include "Lorvane/Tray/PanelFeed.h"
#include "LorvaneCore/Pipeline/PipelineStage.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Defaults/UserDefaults.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include <benchmark/benchmark.h>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

// Gives the queue a persistence file inside the given folder, so its saved state goes to the
// benchmark's folder; every other dependency keeps its default.
std::shared_ptr<ProcessingQueue> queueKeptIn(const fs::path& folder) {
    ProcessingQueue::Dependencies dependencies;
    dependencies.persistence = std::make_shared<QueuePersistence>(folder / "queue.json");
    return ProcessingQueue::create(std::move(dependencies));
}

// Members are built in declaration order, so the folder, defaults, secrets, settings and localizer
// exist before the queue, durations, model and feed that use them; reordering them would hand the
// feed unbuilt objects.
class Feed {
public:
    Feed() {
        std::vector<fs::path> files;
        for (int index = 0; index < 1000; ++index)
            files.push_back(fs::path("/recordings") / ("take-" + std::to_string(index) + ".wav"));
        queue->add(files);
        // Puts the first item in the transcribing stage at 0.4 progress, so the refresh has a
        // running item to show and not only waiting ones.
        queue->update(queue->items().front().id, QueueItemState::running(PipelineStage::transcribing, 0.4));
        int measured = 0;
        durations.measure(files, [&] { ++measured; });
        // Spins the main queue until all 1000 completion callbacks have run, so every duration is
        // in the table before any timed refresh.
        platform::defaultRunLoopMainQueue().runUntil([&] { return measured == 1000; });
    }

private:
    benchmarks::BenchmarkFolder folder{"lorvane-feed-bench"};
    const fs::path& folder_ = folder.path();
    platform::UserDefaults defaults_{"com.quarnesh.lorvane", folder_};
    SecretStore secrets_{folder_ / "secrets.dat"};
    Settings settings_{defaults_, secrets_};
    Localizer localizer_{settings_};

public:
    std::shared_ptr<ProcessingQueue> queue = queueKeptIn(folder_);
    // The stub open returns 1800 seconds for any path, so measuring touches no file.
    MediaDurations durations{MediaDurations::Dependencies{.open = [](const fs::path&) { return 1800.0; }}};
    MenuPanelModel model{localizer_};
    PanelFeed feed{model,
                   PanelFeed::Inputs{.queue = queue,
                                     .readiness = [] { return EngineReadiness::ready(); },
                                     .localizer = &localizer_,
                                     .durations = &durations},
                   {}};
};

void updatePanelOverAThousandItems(benchmark::State& state) {
    // Static, so the 1000-item setup is built on the first call, before the timed loop, and kept
    // for every later run.
    static Feed feed;
    for (auto _ : state) feed.feed.updatePanel();
}
BENCHMARK(updatePanelOverAThousandItems)->Unit(benchmark::kMicrosecond);

}  // namespace
