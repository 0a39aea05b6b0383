/*
 * Runs a ProcessingQueue through a QueueDriver whose dependencies are all scripted by the fixture.
 * The engine run reports one progress step and returns three words, the import writes a wav and
 * reports 150 seconds, the diarizer splits at 100 s, and the LLM client either answers with fixed
 * text or fails. Each test sets fixture fields, adds files and spins the main run loop until the
 * queue stops running. It then checks the observer's recorded states, the shared event list, the
 * store, the exported files, the queued jobs and the bot's deliveries. The lambdas read the
 * fixture fields at call time, so a test may change them before a run or during one.
 */
#include "LLMTesting/ScriptedLLMClient.h"
#include "LorvaneCore/Diarization/SpeakerDiarizer.h"
#include "LorvaneCore/Import/MediaImport.h"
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
#include <nlohmann/json.hpp>
#include <set>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::TemporaryFolder;
using Kind = QueueItemState::Kind;
namespace fs = std::filesystem;

namespace {

// Stands in for the system activity: begin records its reason and hands out a fresh token, and end
// counts only non-null tokens, so `ended` shows how many begun activities were closed.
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

// Keeps, per file name, the states an item passes through. A state equal to the last one recorded
// is skipped, so repeated change notifications do not duplicate entries, and tests can compare
// whole sequences.
class StateObserver : public ProcessingQueueObserver {
public:
    void queueDidChange(ProcessingQueue& queue) override {
        for (const auto& item : queue.items())
            if (states[item.fileName()].empty() || states[item.fileName()].back() != item.state)
                states[item.fileName()].push_back(item.state);
    }
    void queueDidFinishItem(ProcessingQueue&, const QueueItem&) override { ++finishes; }
    std::map<std::string, std::vector<QueueItemState>> states;
    int finishes = 0;
};

// A bot link that tracks every item and ignores progress. It records failures as (file name, text)
// pairs and deliveries in order, and onDeliver lets a test put deliveries into the shared event
// list so their order can be checked against runs and diarizations.
class RecordingDriverBot : public QueueBotLink {
public:
    bool isTracking(const QueueItem&) override { return true; }
    void reportProgress(const std::string&, const QueueItem&) override {}
    void reportFailure(const std::string& text, const QueueItem& item) override {
        failures.emplace_back(item.fileName(), text);
    }
    void deliver(const QueueItem& item) override {
        delivered.push_back(item.fileName());
        if (onDeliver) onDeliver(item.fileName());
    }
    std::function<void(const std::string&)> onDeliver;
    std::vector<std::pair<std::string, std::string>> failures;
    std::vector<std::string> delivered;
};

// Needed because ScriptedQueueDiarizer holds a reference to the fixture, and its methods are
// defined only after DriverTest is complete.
class DriverTest;

// Splits every recording at 100 s between two voices, or fails when told.
class ScriptedQueueDiarizer : public SpeakerDiarizer {
public:
    explicit ScriptedQueueDiarizer(DriverTest& test) : test_(test) {}
    void prepareModels(const ModelFetchHandler& progress) override;
    std::vector<vokaline::TimedSpeakerSegment> process(const fs::path& audio, const Progress& progress,
                                                       std::stop_token) override;

private:
    // The diarizer reads the failure text, the hook and the fetch reports from the fixture when it
    // is called, so a test can set them after makeQueue.
    DriverTest& test_;
};

class DriverTest : public ::testing::Test {
public:
    // The mutex lets the engine-run and diarizer callbacks append from whatever thread the driver
    // calls them on.
    void recordEvent(const std::string& event) {
        std::lock_guard lock(eventsMutex);
        events.push_back(event);
    }
    // When set, process throws this text after it has reported its halfway progress.
    std::optional<std::string> diarizerFailure;
    // Runs inside each diarization, before its progress report; tests use it to inspect or change
    // the store and files in the middle of a speaker pass.
    std::function<void()> whileDiarizing;
    std::vector<ModelFetchProgress> speakerModelFetch;  // what preparing the speaker models reports

protected:
    // Builds the driver from the scripted dependencies and a queue that persists to
    // support/queue.json, with the fixture's observer and bot. The store pointer and the activity
    // are copied at this call, so a test must set storeInUse before calling makeQueue.
    std::shared_ptr<ProcessingQueue> makeQueue() {
        QueueDriver::Dependencies dependencies;
        // Returns no engine, which the scripted run ignores; throwing here stands for models that
        // fail to become ready.
        dependencies.ready = [this]() -> std::shared_ptr<SpeechEngine> {
            if (engineFailure) throw std::runtime_error(*engineFailure);
            return nullptr;
        };
        // Reports transcribing at 0.5, logs the run, then calls the `during` hook and any per-file
        // failure action. A failure is therefore thrown only after the hook has run. One word sits
        // at 120 s, past the diarizer's 100 s split, so a speaker pass gives words 0–1 to S1 and
        // word 2 to S2.
        dependencies.run = [this](const std::shared_ptr<SpeechEngine>&, const fs::path& file, const PipelineOptions&,
                                  const TranscriptionPipeline::Progress& progress, std::stop_token) {
            progress({PipelineStage::transcribing, 0.5});
            recordEvent("run " + file.filename().string());
            if (during) during(file);
            if (const auto failure = failures.find(file.filename().string()); failure != failures.end())
                failure->second();
            std::vector<TranscriptWord> words = {
                {"привет", 0, 1, 0.9f}, {"мир", 1, 2, 0.9f}, {"снова", 120, 121, 0.9f}};
            if (extraWord) words.push_back({*extraWord, 121, 122, 0.9f});
            // The duration defaults to 3 s, well under two minutes, so no speaker pass is wanted
            // unless a test sets a longer one in `durations`.
            return Transcript(file.filename().string(),
                              durations.contains(file.filename().string()) ? durations[file.filename().string()] : 3.0,
                              TranscriptionLanguage::russian, std::chrono::system_clock::now(), 1, 0.5, words);
        };
        dependencies.settings = &settings;
        dependencies.store = storeInUse;
        dependencies.activity = activity;
        // Writes "<stem>-import.wav" next to the sources and remembers it, so tests can check
        // later that the converted audio was removed. It reports 150 s for every file.
        dependencies.importAudio = [this](const fs::path& file) {
            const fs::path wav = folder / (file.stem().string() + "-import.wav");
            lorvane::testing::writeFile(wav, "wav");
            imported.push_back(wav);
            return ImportedAudio{wav, 150.0, true};
        };
        // The config is ignored, and every call returns a new diarizer bound to this fixture.
        dependencies.makeDiarizer = [this](const vokaline::OfflineDiarizerConfig&) {
            return std::make_unique<ScriptedQueueDiarizer>(*this);
        };
        // Jobs are collected instead of run, so tests can count them and read their fields.
        dependencies.enqueueJob = [this](PostProcessingJob job) { jobs.push_back(std::move(job)); };
        // Each call builds a fresh scripted client. If modelFailure is set, every request fails
        // with that text; otherwise every request gets the same punctuated sentence.
        dependencies.makeLLMClient = [this](LLMBackendChoice, Settings&) -> std::unique_ptr<LLMClient> {
            auto client = std::make_unique<lorvane::testing::ScriptedLLMClient>();
            if (modelFailure)
                client->failWith(std::runtime_error(*modelFailure));
            else
                client->setResponder([](const lorvane::testing::ScriptedLLMClient::Call&) {
                    return std::string("Привет, мир. Снова!");
                });
            return client;
        };
        // The fixture keeps the driver alive in `driver`; the queue reaches it through
        // QueueDriver::driverFor.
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
    // Runs the main queue until the driver's run has ended, however long that takes.
    void runToEnd(ProcessingQueue& queue) {
        // Returns once isRunning is false, which also covers pauses and runs that ended early.
        platform::defaultRunLoopMainQueue().runUntil([&] { return !queue.isRunning(); });
    }
    // Writes a placeholder source in `folder`. Exports for files added directly land beside their
    // source, for example folder/a.md.
    fs::path source(const std::string& name) {
        lorvane::testing::writeFile(folder / name, "audio");
        return folder / name;
    }

    TemporaryFolder folder;
    TemporaryFolder support;
    TemporaryFolder library;
    // Defaults and secrets live in this test's own support folder, so every test starts from
    // default settings.
    platform::UserDefaults defaults{"com.quarnesh.lorvane", support.path()};
    SecretStore secrets{support.path() / "secrets.dat"};
    Settings settings{defaults, secrets};
    TranscriptStore store{library.path()};
    // Points at `store` unless a test swaps it before makeQueue, as the blocked-library test does.
    TranscriptStore* storeInUse = &store;
    std::shared_ptr<RecordingActivity> activity = std::make_shared<RecordingActivity>();
    std::shared_ptr<StateObserver> observer = std::make_shared<StateObserver>();
    std::shared_ptr<RecordingDriverBot> bot = std::make_shared<RecordingDriverBot>();
    std::optional<std::string> engineFailure;
    std::map<std::string, double> durations;
    // File name to an action run inside that file's engine call; tests use it to throw a plain
    // error or a cancellation.
    std::map<std::string, std::function<void()>> failures;
    std::function<void(const fs::path&)> during;
    std::shared_ptr<QueueDriver> driver;
    std::vector<fs::path> imported;
    std::vector<PostProcessingJob> jobs;
    std::optional<std::string> modelFailure;
    // Extra word appended to the scripted transcript when set.
    std::optional<std::string> extraWord;  // a transcript the response cache has not seen
    std::mutex eventsMutex;
    std::vector<std::string> events;
    // Collects log lines for the whole fixture lifetime.
    LogCapture captured;
};

// Replays the configured fetch reports in order, before processing starts.
void ScriptedQueueDiarizer::prepareModels(const ModelFetchHandler& progress) {
    for (const auto& report : test_.speakerModelFetch) progress(report);
}

// Logs the imported wav's name rather than the source's. It reports 1 of 2, which the item shows
// as addingSpeakers(0.5), then either throws or returns S1 for 0–100 s and S2 for 100–200 s.
std::vector<vokaline::TimedSpeakerSegment> ScriptedQueueDiarizer::process(const fs::path& audio,
                                                                          const Progress& progress, std::stop_token) {
    test_.recordEvent("diarize " + audio.filename().string());
    if (test_.whileDiarizing) test_.whileDiarizing();
    progress(1, 2);
    if (test_.diarizerFailure) throw std::runtime_error(*test_.diarizerFailure);
    return {{"S1", {}, 0.0f, 100.0f, 1.0f}, {"S2", {}, 100.0f, 200.0f, 1.0f}};
}

}  // namespace

// With default settings there is neither diarization nor a language model. The item goes waiting,
// preparing model with no fraction, transcribing at 0.5 (the scripted progress), done. One record
// and a markdown file beside the source result, and one activity is begun and ended for the whole
// run.
TEST_F(DriverTest, AnItemGoesThroughToItsRecordAndExports) {
    auto queue = makeQueue();
    queue->add({source("a.mp3")});
    runToEnd(*queue);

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
    EXPECT_TRUE(jobs.empty()) << "no language model: no summary job";
    EXPECT_EQ(activity->reasons, std::vector<std::string>{"Lorvane обрабатывает файлы"});
    EXPECT_EQ(activity->ended, 1);
}

// The cutoff is inclusive: a duration of 119.9 s gets no speaker pass and 120.0 s gets one. Both
// files are imported as 150 s long, so the choice follows the transcript's duration, not the
// imported audio's.
TEST_F(DriverTest, SpeakersAreWantedFromTwoMinutesOn) {
    settings.setDiarizationEnabled(true);
    durations = {{"short.mp3", 119.9}, {"long.mp3", 120.0}};
    auto queue = makeQueue();
    bot->onDeliver = [this](const std::string& name) { recordEvent("deliver " + name); };
    queue->add({source("short.mp3"), source("long.mp3")});
    runToEnd(*queue);
    // The short one is delivered at once; the long one only after its speaker layer.
    EXPECT_EQ(events, (std::vector<std::string>{"run short.mp3", "deliver short.mp3", "run long.mp3",
                                                "diarize long-import.wav", "deliver long.mp3"}));
    EXPECT_TRUE(queue->items()[0].transcript->speakers().empty());
    EXPECT_FALSE(queue->items()[1].transcript->speakers().empty());
    EXPECT_EQ(queue->items()[1].state, QueueItemState::done());
}

// The engine failure is applied to every waiting item and logged once. It is not sent to the bot
// as a per-item failure, and the activity is still ended exactly once.
TEST_F(DriverTest, EngineFailureFailsEveryWaitingItem) {
    engineFailure = "модель не скачалась";
    auto queue = makeQueue();
    queue->add({source("a.mp3"), source("b.mp3")});
    runToEnd(*queue);
    for (const auto& item : queue->items()) EXPECT_EQ(item.state, QueueItemState::failed("модель не скачалась"));
    const auto lines = captured.messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Очередь: модели не готовы — модель не скачалась"), 1);
    EXPECT_TRUE(bot->failures.empty());
    EXPECT_EQ(activity->ended, 1);
}

// The plain error marks a as failed and reaches the bot with the full path, while the log line
// names only the file. The cancellation marks b as cancelled rather than failed, and c still
// completes. Only c leaves a record.
TEST_F(DriverTest, FailedAndCancelledPassesLetTheRunGoOn) {
    const fs::path missing = source("a.mp3");
    failures["a.mp3"] = [missing] { throw std::runtime_error("Файл не найден: " + missing.string()); };
    failures["b.mp3"] = [] { throw platform::CancellationError(); };
    auto queue = makeQueue();
    queue->add({missing, source("b.mp3"), source("c.mp3")});
    runToEnd(*queue);

    EXPECT_EQ(queue->items()[0].state, QueueItemState::failed("Файл не найден: " + missing.string()));
    EXPECT_TRUE(captured.contains("Очередь: a.mp3 — Файл не найден: a.mp3")) << "no full path in the log";
    EXPECT_EQ(bot->failures,
              (std::vector<std::pair<std::string, std::string>>{{"a.mp3", "Файл не найден: " + missing.string()}}));
    EXPECT_EQ(queue->items()[1].state, QueueItemState::cancelled());
    EXPECT_EQ(queue->items()[2].state, QueueItemState::done());
    EXPECT_EQ(store.all().size(), 1u);
}

// The pause is posted to the main queue while a is running, so it takes effect only after a
// finishes. b stays waiting, and runToEnd returns because the queue is no longer running.
TEST_F(DriverTest, PausedWhileAnItemRuns) {
    auto queue = makeQueue();
    during = [&](const fs::path&) {
        // The weak capture makes the posted task do nothing if the queue is already gone.
        platform::postToMain([weak = std::weak_ptr<ProcessingQueue>(queue)] {
            if (const auto q = weak.lock()) q->pause();
        });
    };
    queue->add({source("a.mp3"), source("b.mp3")});
    runToEnd(*queue);
    EXPECT_EQ(queue->items()[0].state, QueueItemState::done());
    EXPECT_EQ(queue->items()[1].state, QueueItemState::waiting());
    EXPECT_EQ(activity->ended, 1);
}

// The pdf format fails with a logged line and is skipped, while text and markdown are still
// written. The item from a chat sender has no source folder to write beside, so its exports go to
// the fallback directory. An output directory that does not exist yet is created when the next
// export is written.
TEST_F(DriverTest, ExportsFollowTheSettings) {
    settings.setExportFormats({ExportFormat::pdf, ExportFormat::plainText, ExportFormat::markdown});
    TemporaryFolder output;
    auto queue = makeQueue();
    queue->add({source("a.mp3")});
    queue->add({source("voice.ogg")}, QueueItemOrigin::telegram("Анна"));
    runToEnd(*queue);
    EXPECT_TRUE(captured.contains("Очередь: не удалось записать pdf для a.mp3: PDF собирается только в приложении"));
    EXPECT_EQ(queue->items()[0].exportedURLs, (std::vector<fs::path>{folder / "a.txt", folder / "a.md"}));
    const fs::path fallback = settings.fallbackOutputDirectory();
    EXPECT_EQ(queue->items()[1].exportedURLs, (std::vector<fs::path>{fallback / "voice.txt", fallback / "voice.md"}));

    queue->setOutputDirectory(output.path() / "made");
    queue->add({source("c.mp3")});
    runToEnd(*queue);
    EXPECT_TRUE(fs::exists(output.path() / "made" / "c.md")) << "the folder is made silently";
}

// With two long files, both texts are run first. Each file is then diarized and delivered in turn,
// so a delivery always follows its own speaker pass.
TEST_F(DriverTest, SpeakerPassAfterEveryTextIsDone) {
    settings.setDiarizationEnabled(true);
    durations = {{"a.mp3", 150}, {"b.mp3", 150}};
    auto queue = makeQueue();
    bot->onDeliver = [this](const std::string& name) { recordEvent("deliver " + name); };
    whileDiarizing = [this] {
        // Both texts are stored and exported before the first diarization; a
        // name given meanwhile in the library survives the speaker layer.
        EXPECT_TRUE(fs::exists(folder / "a.md"));
        EXPECT_TRUE(fs::exists(folder / "b.md"));
        for (const auto& record : store.all())
            store.modify(record.id, [](TranscriptRecord& stored) {
                stored.transcript.setSpeakerNames({{"S1", "Анна"}});
            });
    };
    queue->add({source("a.mp3"), source("b.mp3")});
    runToEnd(*queue);

    EXPECT_EQ(events, (std::vector<std::string>{"run a.mp3", "run b.mp3", "diarize a-import.wav", "deliver a.mp3",
                                                "diarize b-import.wav", "deliver b.mp3"}));
    // This 0.5 comes from the diarizer's 1-of-2 progress report.
    EXPECT_NE(std::find(observer->states["a.mp3"].begin(), observer->states["a.mp3"].end(),
                        QueueItemState::addingSpeakers(0.5)),
              observer->states["a.mp3"].end());
    for (const auto& item : queue->items()) {
        EXPECT_EQ(item.state, QueueItemState::done());
        EXPECT_FALSE(item.wantsSpeakers);
        ASSERT_TRUE(item.transcript);
        // Word ranges 0–1 (the words at 0–2 s) fall in S1's 0–100 s segment, and word 2 at 120 s
        // falls in S2's.
        EXPECT_EQ(item.transcript->speakers(), (std::vector<SpeakerSpan>{{{0, 1}, "S1"}, {{2, 2}, "S2"}}));
        const auto record = store.record(*item.recordID);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->transcript.speakers(), item.transcript->speakers());
        // The S1 name set through the library during diarization is still in the record after the
        // speaker pass, so that pass does not overwrite it.
        EXPECT_EQ(record->transcript.speakerNames().at("S1"), "Анна") << "only the speaker layer was written";
    }
    EXPECT_EQ(store.all().size(), 2u) << "the records were written again, not added";
    for (const auto& wav : imported) EXPECT_FALSE(fs::exists(wav)) << "the converted audio is removed";
}

// While the speaker models are fetched the item shows their bytes and then
// their check, before the diarization's own fraction.
TEST_F(DriverTest, TheSpeakerModelsFetchShowsOnTheItemBeforeTheDiarization) {
    settings.setDiarizationEnabled(true);
    durations = {{"a.mp3", 150}};
    constexpr FetchedModel speakers = FetchedModel::speakerModels;
    // Three download reports over 33 MB and two verify steps. The item should show addingSpeakers
    // without a fraction, then one fetch state per report, then the diarizer's 0.5.
    speakerModelFetch = {ModelFetchProgress::downloading(speakers, 0, 33'000'000),
                         ModelFetchProgress::downloading(speakers, 11'000'000, 33'000'000),
                         ModelFetchProgress::downloading(speakers, 33'000'000, 33'000'000),
                         ModelFetchProgress::verifying(speakers, 1, 2), ModelFetchProgress::verifying(speakers, 2, 2)};
    auto queue = makeQueue();
    queue->add({source("a.mp3")});
    runToEnd(*queue);

    std::vector<QueueItemState> speakerStates;
    for (const auto& state : observer->states["a.mp3"])
        if (state.kind == Kind::addingSpeakers) speakerStates.push_back(state);
    std::vector<QueueItemState> expected = {QueueItemState::addingSpeakers(std::nullopt)};
    for (const auto& report : speakerModelFetch) expected.push_back(QueueItemState::fetchingSpeakerModels(report));
    expected.push_back(QueueItemState::addingSpeakers(0.5));
    EXPECT_EQ(speakerStates, expected);
    // A download report's fraction is bytes over total, so 11'000'000 / 33'000'000 = 1/3.
    // expected[4] is the verify step 1 of 2, giving 0.5.
    EXPECT_EQ(expected[2].fraction, 1.0 / 3);
    EXPECT_EQ(expected[4].fraction, 0.5);
    EXPECT_EQ(queue->items()[0].state, QueueItemState::done());
}

// The diarizer's error is wrapped and logged. The item still ends done and is delivered, with
// wantsSpeakers cleared and no spans, and the converted wav is removed all the same.
TEST_F(DriverTest, SpeakerPassFailuresStillFinishTheItem) {
    settings.setDiarizationEnabled(true);
    durations = {{"a.mp3", 150}};
    diarizerFailure = "no voices";
    auto queue = makeQueue();
    queue->add({source("a.mp3")});
    runToEnd(*queue);
    EXPECT_TRUE(captured.contains(
        "Очередь: говорящих в a.mp3 разметить не удалось — Диаризация не смогла прочитать звук: no voices"));
    EXPECT_EQ(queue->items()[0].state, QueueItemState::done());
    EXPECT_FALSE(queue->items()[0].wantsSpeakers);
    EXPECT_TRUE(queue->items()[0].transcript->speakers().empty());
    EXPECT_EQ(bot->delivered, std::vector<std::string>{"a.mp3"});
    EXPECT_FALSE(fs::exists(imported.at(0)));
}

// The client is scripted, so the endpoint is only needed for the model to count as set up. The
// finished record gets one summary job with the default backend; after summaries are switched off,
// the next file adds none.
TEST_F(DriverTest, ASummaryJobWhenTheModelIsSetUp) {
    settings.setLLMEnabled(true);
    settings.setLLMEndpoint("http://127.0.0.1:9/v1/chat/completions");
    auto queue = makeQueue();
    queue->add({source("a.mp3")});
    runToEnd(*queue);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].recordID, *queue->items()[0].recordID);
    EXPECT_EQ(jobs[0].kind, PostProcessingKind::summary("digest"));
    EXPECT_EQ(jobs[0].backend, settings.defaultLLMBackend());

    settings.setLLMSummarize(false);
    queue->add({source("b.mp3")});
    runToEnd(*queue);
    EXPECT_EQ(jobs.size(), 1u) << "summaries switched off";
}

// The queue file is written by hand with two items whose files lie in the import temporary folder,
// next to a file nothing refers to.
TEST_F(DriverTest, RestoredFilesSurviveTheLaunchSweep) {
    const fs::path imports = MediaImport::makeTemporaryDirectory();
    const fs::path voice = imports / "voice.ogg";
    const fs::path video = imports / "video.mp4";
    const fs::path stale = imports / "stale.wav";
    for (const auto& path : {voice, video, stale}) lorvane::testing::writeFile(path, "audio");
    lorvane::testing::writeFile(
        support / "queue.json",
        nlohmann::json{
            {"schemaVersion", 1},
            {"items",
             {{{"path", voice.string()}, {"wantsSpeakers", false}, {"origin", "telegram"}, {"senderName", "Анна"}},
              {{"path", video.string()}, {"wantsSpeakers", false}, {"origin", "link"}}}}}
            .dump());
    auto queue = makeQueue();
    // The launch order: restore first, then sweep what the restored items do not use.
    queue->restore();
    std::set<fs::path> keeping;
    for (const auto& item : queue->items()) keeping.insert(item.fileURL);
    // Two minutes on: every file counts as left over from an earlier run.
    MediaImport({}, [] { return MediaImport::Clock::now() + std::chrono::minutes(2); }).sweepTemporaryFiles(keeping);
    EXPECT_TRUE(fs::exists(voice));
    EXPECT_TRUE(fs::exists(video));
    EXPECT_FALSE(fs::exists(stale));

    // Running the main queue then processes both restored items in their saved order.
    runToEnd(*queue);
    ASSERT_EQ(queue->items().size(), 2u);
    for (const auto& item : queue->items()) EXPECT_EQ(item.state, QueueItemState::done());
    EXPECT_EQ(events, (std::vector<std::string>{"run voice.ogg", "run video.mp4"}));
    // These files live outside the fixture's temporary folders, so the test removes them itself.
    fs::remove(voice);
    fs::remove(video);
}

// With polishing on, the item passes a polishing stage. The model's text is stored as the readable
// version, together with the model name, and reaches the record and the markdown export.
TEST_F(DriverTest, TheReadableVersionGoesIntoTheRecordAndTheExports) {
    settings.setLLMEnabled(true);
    settings.setLLMEndpoint("http://127.0.0.1:9/v1/chat/completions");
    settings.setLLMPolish(true);
    auto queue = makeQueue();
    queue->add({source("a.mp3")});
    runToEnd(*queue);

    const auto& states = observer->states["a.mp3"];
    EXPECT_NE(std::find(states.begin(), states.end(), QueueItemState::running(PipelineStage::polishing, std::nullopt)),
              states.end());
    const auto& item = queue->items()[0];
    ASSERT_TRUE(item.transcript->readable());
    EXPECT_EQ(item.transcript->readable()->text, "Привет, мир. Снова!");
    EXPECT_EQ(item.transcript->readable()->model, settings.llmModel());
    const auto record = store.record(*item.recordID);
    ASSERT_TRUE(record && record->transcript.readable());
    EXPECT_EQ(record->transcript.readable()->text, "Привет, мир. Снова!");
    EXPECT_NE(lorvane::testing::readFile(folder / "a.md").find("Привет, мир. Снова!"), std::string::npos);
    EXPECT_EQ(jobs.size(), 1u);

    // Makes every model request fail for the second file, and gives that file's transcript
    // different text from the first file's.
    modelFailure = "сервер не ответил";
    extraWord = "другое";
    queue->add({source("b.mp3")});
    runToEnd(*queue);
    EXPECT_TRUE(captured.contains("Очередь: привести текст в порядок не удалось — сервер не ответил"));
    EXPECT_FALSE(queue->items()[1].transcript->readable());
    // The raw words are lowercase and unpunctuated, so "Снова!" could only come from the polished
    // text; its absence shows the failed polish left the export raw.
    EXPECT_EQ(lorvane::testing::readFile(folder / "b.md").find("Снова!"), std::string::npos);
    EXPECT_EQ(jobs.size(), 2u) << "the summary job is queued all the same";
}

TEST_F(DriverTest, RecordsThatCannotBeWrittenOrVanish) {
    // A plain file where the library folder goes: no record, yet exports and a finished item, and no summary job.
    settings.setLLMEnabled(true);
    settings.setLLMEndpoint("http://127.0.0.1:9/v1/chat/completions");
    settings.setLLMSummarize(true);
    settings.setDiarizationEnabled(true);
    // A plain file where the store's folder should be makes every record write fail while it
    // stands.
    const fs::path blockedFolder = library.path() / "blocked";
    lorvane::testing::writeFile(blockedFolder, "not a folder");
    TranscriptStore blocked{blockedFolder};
    storeInUse = &blocked;
    durations = {{"voice.ogg", 150}};
    // The library becomes writable while the speakers are found: the speaker pass
    // then writes a new record with the item's own origin and sender.
    whileDiarizing = [&] {
        // Replacing the file with an empty folder lets the write made at the end of the speaker
        // pass succeed.
        fs::remove(blockedFolder);
        fs::create_directories(blockedFolder);
    };
    auto queue = makeQueue();
    queue->add({source("a.mp3")});
    queue->add({source("voice.ogg")}, QueueItemOrigin::telegram("Анна"));
    runToEnd(*queue);

    EXPECT_EQ(queue->items()[0].state, QueueItemState::done());
    // a is short, so it gets no speaker pass, and its only write happened while the folder was
    // blocked.
    EXPECT_EQ(queue->items()[0].recordID, std::nullopt);
    EXPECT_TRUE(fs::exists(folder / "a.md"));
    // Even the record that the speaker pass writes later for voice.ogg brings no summary job.
    EXPECT_TRUE(jobs.empty()) << "no record, no summary job";

    const auto& voice = queue->items()[1];
    ASSERT_TRUE(voice.recordID);
    const auto record = blocked.record(*voice.recordID);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->origin, RecordOrigin::telegram);
    EXPECT_EQ(record->senderName, "Анна");
    EXPECT_FALSE(record->transcript.speakers().empty());
    EXPECT_EQ(bot->delivered, (std::vector<std::string>{"a.mp3", "voice.ogg"}));
}

// A record deleted from the library during diarization is not created again. The item still gets
// its spans and is delivered.
TEST_F(DriverTest, ARecordDeletedMeanwhileIsNotWrittenAgain) {
    settings.setDiarizationEnabled(true);
    durations = {{"a.mp3", 150}};
    whileDiarizing = [&] {
        for (const auto& record : store.all()) store.deleteRecord(record.id);
    };
    auto queue = makeQueue();
    queue->add({source("a.mp3")});
    runToEnd(*queue);
    EXPECT_TRUE(store.all().empty());
    EXPECT_EQ(queue->items()[0].state, QueueItemState::done());
    EXPECT_FALSE(queue->items()[0].transcript->speakers().empty());
    EXPECT_EQ(bot->delivered, std::vector<std::string>{"a.mp3"});
}

// cancelAll is posted while a is being diarized. a still gets its speaker layer and is delivered;
// b keeps its finished text but loses its pending speaker pass and is not delivered.
TEST_F(DriverTest, CancellingDuringTheSpeakerPass) {
    settings.setDiarizationEnabled(true);
    durations = {{"a.mp3", 150}, {"b.mp3", 150}};
    std::shared_ptr<ProcessingQueue> queue = makeQueue();
    whileDiarizing = [&] {
        platform::postToMain([weak = std::weak_ptr<ProcessingQueue>(queue)] {
            if (const auto q = weak.lock()) q->cancelAll();
        });
    };
    queue->add({source("a.mp3"), source("b.mp3")});
    runToEnd(*queue);
    // The item being diarized still ends with its layer and is delivered ...
    EXPECT_EQ(queue->items()[0].state, QueueItemState::done());
    EXPECT_FALSE(queue->items()[0].transcript->speakers().empty());
    // ... the other stays done without speakers, undelivered.
    EXPECT_EQ(queue->items()[1].state, QueueItemState::done());
    EXPECT_FALSE(queue->items()[1].wantsSpeakers);
    EXPECT_TRUE(queue->items()[1].transcript->speakers().empty());
    EXPECT_EQ(bot->delivered, std::vector<std::string>{"a.mp3"});
    // With nothing left to keep, the saved queue file is removed rather than written empty.
    EXPECT_FALSE(fs::exists(support / "queue.json")) << "nothing is left to keep";
}
