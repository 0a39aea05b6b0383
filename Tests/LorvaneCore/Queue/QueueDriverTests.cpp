#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Queue/QueueDriver.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Support/TestEnvironment.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::TemporaryFolder;
using Kind = QueueItemState::Kind;
namespace fs = std::filesystem;

namespace {

class RecordingActivity : public platform::SystemActivity {
public:
    std::unique_ptr<Token> begin(const std::string& reason) override {
        reasons.push_back(reason);
        return std::make_unique<Token>();
    }
    void end(std::unique_ptr<Token> token) override {
        if (token) ++ended;
    }
    std::vector<std::string> reasons;
    std::atomic<int> ended{0};
};

class StateObserver : public ProcessingQueueObserver {
public:
    void queueDidChange(ProcessingQueue& queue) override {
        for (const auto& item : queue.items())
            if (states[item.fileName()].empty() || states[item.fileName()].back() != item.state)
                states[item.fileName()].push_back(item.state);
    }
    void queueDidFinishItem(ProcessingQueue&) override { ++finishes; }
    std::map<std::string, std::vector<QueueItemState>> states;
    int finishes = 0;
};

class RecordingBot : public QueueBotLink {
public:
    bool isTracking(const QueueItem&) override { return true; }
    void reportProgress(const std::string&, const QueueItem&) override {}
    void reportFailure(const std::string& text, const QueueItem& item) override {
        failures.emplace_back(item.fileName(), text);
    }
    void deliver(const QueueItem& item) override { delivered.push_back(item.fileName()); }
    std::vector<std::pair<std::string, std::string>> failures;
    std::vector<std::string> delivered;
};

class DriverTest : public ::testing::Test {
protected:
    std::shared_ptr<ProcessingQueue> makeQueue() {
        QueueDriver::Dependencies dependencies;
        dependencies.ready = [this]() -> std::shared_ptr<SpeechEngine> {
            if (engineFailure) throw std::runtime_error(*engineFailure);
            return nullptr;
        };
        dependencies.run = [this](const std::shared_ptr<SpeechEngine>&, const fs::path& file, const PipelineOptions&,
                                  const TranscriptionPipeline::Progress& progress, std::stop_token) {
            progress({PipelineStage::transcribing, 0.5});
            if (during) during(file);
            if (const auto failure = failures.find(file.filename().string()); failure != failures.end())
                failure->second();
            return Transcript(file.filename().string(),
                              durations.contains(file.filename().string()) ? durations[file.filename().string()] : 3.0,
                              TranscriptionLanguage::russian, std::chrono::system_clock::now(), 1, 0.5,
                              {{"привет", 0, 1, 0.9f}, {"мир", 1, 2, 0.9f}});
        };
        dependencies.settings = &settings;
        dependencies.store = &store;
        dependencies.activity = activity;
        driver = std::make_shared<QueueDriver>(std::move(dependencies));
        ProcessingQueue::Dependencies queueDependencies;
        queueDependencies.persistence = std::make_shared<QueuePersistence>(support / "queue.json");
        queueDependencies.driver = QueueDriver::driverFor(driver);
        queueDependencies.interfaceLanguage = [] { return InterfaceLanguage::russian; };
        auto queue = ProcessingQueue::create(std::move(queueDependencies));
        queue->setObserver(observer);
        queue->setBotLink(bot);
        return queue;
    }
    bool runToEnd(ProcessingQueue& queue) {
        return platform::defaultRunLoopMainQueue().runUntil([&] { return !queue.isRunning(); },
                                                            std::chrono::seconds(20));
    }
    fs::path source(const std::string& name) {
        lorvane::testing::writeFile(folder / name, "audio");
        return folder / name;
    }

    TemporaryFolder folder;
    TemporaryFolder support;
    TemporaryFolder library;
    platform::UserDefaults defaults{"com.quarnesh.lorvane", support.path()};
    SecretStore secrets{support.path() / "secrets.dat"};
    Settings settings{defaults, secrets};
    TranscriptStore store{library.path()};
    std::shared_ptr<RecordingActivity> activity = std::make_shared<RecordingActivity>();
    std::shared_ptr<StateObserver> observer = std::make_shared<StateObserver>();
    std::shared_ptr<RecordingBot> bot = std::make_shared<RecordingBot>();
    std::optional<std::string> engineFailure;
    std::map<std::string, double> durations;
    std::map<std::string, std::function<void()>> failures;
    std::function<void(const fs::path&)> during;
    std::shared_ptr<QueueDriver> driver;
    LogCapture captured;
};

}  // namespace

TEST_F(DriverTest, AnItemGoesThroughToItsRecordAndExports) {
    auto queue = makeQueue();
    queue->add({source("a.mp3")});
    ASSERT_TRUE(runToEnd(*queue));

    EXPECT_EQ(observer->states["a.mp3"],
              (std::vector<QueueItemState>{
                  QueueItemState::waiting(), QueueItemState::running(PipelineStage::preparingModel, std::nullopt),
                  QueueItemState::running(PipelineStage::transcribing, 0.5), QueueItemState::done()}));
    const auto records = store.all();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(queue->items()[0].recordID, records[0].id);
    EXPECT_TRUE(fs::exists(folder / "a.md"));
    EXPECT_EQ(queue->items()[0].exportedURLs, std::vector<fs::path>{folder / "a.md"});
    EXPECT_EQ(observer->finishes, 1);
    EXPECT_EQ(bot->delivered, std::vector<std::string>{"a.mp3"});
    EXPECT_FALSE(queue->isRunning());
    EXPECT_EQ(activity->reasons, std::vector<std::string>{"Lorvane обрабатывает файлы"});
    EXPECT_EQ(activity->ended, 1);
}

TEST_F(DriverTest, SpeakersAreWantedFromTwoMinutesOn) {
    settings.setDiarizationEnabled(true);
    durations = {{"short.mp3", 119.9}, {"long.mp3", 120.0}};
    auto queue = makeQueue();
    queue->add({source("short.mp3"), source("long.mp3")});
    ASSERT_TRUE(runToEnd(*queue));
    EXPECT_FALSE(queue->items()[0].wantsSpeakers);
    EXPECT_TRUE(queue->items()[1].wantsSpeakers);
    EXPECT_EQ(queue->items()[1].state, QueueItemState::done());
    EXPECT_EQ(bot->delivered, std::vector<std::string>{"short.mp3"}) << "the long one waits for its speakers";
}

TEST_F(DriverTest, EngineFailureFailsEveryWaitingItem) {
    engineFailure = "модель не скачалась";
    auto queue = makeQueue();
    queue->add({source("a.mp3"), source("b.mp3")});
    ASSERT_TRUE(runToEnd(*queue));
    for (const auto& item : queue->items()) EXPECT_EQ(item.state, QueueItemState::failed("модель не скачалась"));
    const auto lines = captured.messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Очередь: модели не готовы — модель не скачалась"), 1);
    EXPECT_TRUE(bot->failures.empty());
    EXPECT_EQ(activity->ended, 1);
}

TEST_F(DriverTest, FailedAndCancelledPassesLetTheRunGoOn) {
    const fs::path missing = source("a.mp3");
    failures["a.mp3"] = [missing] { throw std::runtime_error("Файл не найден: " + missing.string()); };
    failures["b.mp3"] = [] { throw platform::CancellationError(); };
    auto queue = makeQueue();
    queue->add({missing, source("b.mp3"), source("c.mp3")});
    ASSERT_TRUE(runToEnd(*queue));

    EXPECT_EQ(queue->items()[0].state, QueueItemState::failed("Файл не найден: " + missing.string()));
    EXPECT_TRUE(captured.contains("Очередь: a.mp3 — Файл не найден: a.mp3")) << "no full path in the log";
    EXPECT_EQ(bot->failures,
              (std::vector<std::pair<std::string, std::string>>{{"a.mp3", "Файл не найден: " + missing.string()}}));
    EXPECT_EQ(queue->items()[1].state, QueueItemState::cancelled());
    EXPECT_EQ(queue->items()[2].state, QueueItemState::done());
    EXPECT_EQ(store.all().size(), 1u);
}

TEST_F(DriverTest, PausedWhileAnItemRuns) {
    auto queue = makeQueue();
    during = [&](const fs::path&) {
        platform::postToMain([weak = std::weak_ptr<ProcessingQueue>(queue)] {
            if (const auto q = weak.lock()) q->pause();
        });
    };
    queue->add({source("a.mp3"), source("b.mp3")});
    ASSERT_TRUE(runToEnd(*queue));
    EXPECT_EQ(queue->items()[0].state, QueueItemState::done());
    EXPECT_EQ(queue->items()[1].state, QueueItemState::waiting());
    EXPECT_EQ(activity->ended, 1);
}

TEST_F(DriverTest, ExportsFollowTheSettings) {
    settings.setExportFormats({ExportFormat::pdf, ExportFormat::plainText, ExportFormat::markdown});
    TemporaryFolder output;
    auto queue = makeQueue();
    queue->add({source("a.mp3")});
    queue->add({source("voice.ogg")}, QueueItemOrigin::telegram("Анна"));
    ASSERT_TRUE(runToEnd(*queue));
    EXPECT_TRUE(captured.contains("Очередь: не удалось записать pdf для a.mp3: PDF собирается только в приложении"));
    EXPECT_EQ(queue->items()[0].exportedURLs, (std::vector<fs::path>{folder / "a.txt", folder / "a.md"}));
    const fs::path fallback = settings.fallbackOutputDirectory();
    EXPECT_EQ(queue->items()[1].exportedURLs, (std::vector<fs::path>{fallback / "voice.txt", fallback / "voice.md"}));

    queue->setOutputDirectory(output.path() / "made");
    queue->add({source("c.mp3")});
    ASSERT_TRUE(runToEnd(*queue));
    EXPECT_TRUE(fs::exists(output.path() / "made" / "c.md")) << "the folder is made silently";
}
