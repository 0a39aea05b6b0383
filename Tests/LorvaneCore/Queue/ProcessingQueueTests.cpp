/*
 * Exercises the processing queue through its public calls: adding files and links, updating and
 * finishing items, removal, pause and resume, and restoring from the JSON state file. Each test
 * builds a fresh queue through QueueTest::makeQueue. That helper points persistence at a state
 * file in a temporary folder. It hands the queue a RecordingObserver and a RecordingBot, so
 * assertions can count notifications and bot messages. Work the queue schedules, such as starting
 * the driver or finishing a link download, is checked only after the test drains or pumps the
 * default main queue. Log output is checked through LogCapture objects, which collect messages
 * while they exist.
 */
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Support/TestEnvironment.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::TemporaryFolder;
using Kind = QueueItemState::Kind;
namespace fs = std::filesystem;

namespace {

// Counts every queueDidChange call and keeps the ids of finished items in the order they were
// reported, so tests can compare deltas and exact id lists.
class RecordingObserver : public ProcessingQueueObserver {
public:
    void queueDidChange(ProcessingQueue&) override { ++changes; }
    void queueDidFinishItem(ProcessingQueue&, const QueueItem& item) override { finished.push_back(item.id); }
    int changes = 0;
    std::vector<platform::UUID> finished;
};

// Bot stub that tracks only items whose origin kind is telegram, and records progress texts with
// their item ids, failure texts, and delivered item ids.
class RecordingBot : public QueueBotLink {
public:
    // The queue consults this to pick which items get bot messages;
    // TellsTheBotWhenTranscriptionBegins expects no progress entry for the local item.
    bool isTracking(const QueueItem& item) override { return item.origin.kind == QueueItemOrigin::Kind::telegram; }
    void reportProgress(const std::string& text, const QueueItem& item) override {
        progress.emplace_back(text, item.id);
    }
    void reportFailure(const std::string& text, const QueueItem&) override { failures.push_back(text); }
    void deliver(const QueueItem& item) override { delivered.push_back(item.id); }
    std::vector<std::pair<std::string, platform::UUID>> progress;
    std::vector<std::string> failures;
    std::vector<platform::UUID> delivered;
};

// Media files and the state file live in separate temporary folders, so the directory listing in
// StateFileRowsAndTheirKeys sees only what persistence wrote.
class QueueTest : public ::testing::Test {
protected:
    // With withDriver the driver only counts its runs, which shows when and how often the queue
    // starts processing; without it no driver is set. The download and language lambdas read
    // fixture members at call time, so a test may assign download or language after the queue
    // exists.
    std::shared_ptr<ProcessingQueue> makeQueue(bool withDriver = false) {
        ProcessingQueue::Dependencies dependencies;
        dependencies.persistence = std::make_shared<QueuePersistence>(stateFile);
        if (withDriver) dependencies.driver = [this](ProcessingQueue&, std::stop_token) { ++driverRuns; };
        dependencies.downloadLink = [this](const std::string& link) { return download(link); };
        dependencies.interfaceLanguage = [this] { return language; };
        auto queue = ProcessingQueue::create(std::move(dependencies));
        queue->setObserver(observer);
        queue->setBotLink(bot);
        return queue;
    }
    // Writes placeholder content so the path exists on disk; restore tests rely on this to
    // separate rows whose files exist from rows whose files are gone.
    fs::path file(const std::string& name) {
        lorvane::testing::writeFile(folder / name, "audio");
        return folder / name;
    }
    // Parsing throws if the file is absent or not JSON, so tests call this only where a save is
    // expected to have happened.
    nlohmann::json stored() { return nlohmann::json::parse(lorvane::testing::readFile(stateFile)); }
    // Flattens item states to their kinds so a whole queue can be compared in one assertion.
    static std::vector<Kind> kinds(const ProcessingQueue& queue) {
        std::vector<Kind> result;
        for (const auto& item : queue.items()) result.push_back(item.state.kind);
        return result;
    }

    TemporaryFolder folder;
    TemporaryFolder support;
    // Declared after support, so support is already constructed when this path is built from it.
    fs::path stateFile = support / "queue.json";
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
    std::shared_ptr<RecordingBot> bot = std::make_shared<RecordingBot>();
    std::function<fs::path(const std::string&)> download;
    InterfaceLanguage language = InterfaceLanguage::russian;
    int driverRuns = 0;
    // Collects log lines for the whole test, so assertions can search everything the queue logged.
    LogCapture captured;
};

}  // namespace

// Adding nothing neither notifies nor writes a state file. A later call skips paths that are
// already waiting, and paths are compared as text. Once a file's item has finished, that file may
// enter again as a new waiting item at the end.
TEST_F(QueueTest, AddsOnlyFilesNotAlreadyPending) {
    auto queue = makeQueue();
    queue->add({});
    EXPECT_EQ(observer->changes, 0);
    EXPECT_FALSE(fs::exists(stateFile));

    const fs::path a = folder / "a.mp3";
    const fs::path b = folder / "b.mp3";
    // All three entries become items, yet the observer is told once for the whole call.
    queue->add({a, b, a});
    ASSERT_EQ(queue->items().size(), 3u) << "one file given twice in one call gives two items";
    EXPECT_EQ(queue->items()[1].fileURL, b);
    EXPECT_EQ(observer->changes, 1);

    queue->add({a, b});
    EXPECT_EQ(queue->items().size(), 3u);
    EXPECT_EQ(observer->changes, 1) << "nothing new: no write, no call";

    // The path text differs from a, so the queue treats it as a new file even though it names the
    // same location.
    queue->add({folder / "." / "a.mp3"});
    EXPECT_EQ(queue->items().size(), 4u) << "another text for the path is another file";

    // A finished item's file comes in again beside it.
    queue->update(queue->items()[1].id, QueueItemState::failed("broken"));
    // b's earlier item has failed, so b is accepted again; a's items are still waiting and would
    // have been skipped.
    queue->add({b});
    ASSERT_EQ(queue->items().size(), 5u);
    EXPECT_EQ(queue->items().back().fileURL, b);
    EXPECT_EQ(queue->items().back().state, QueueItemState::waiting());
}

TEST_F(QueueTest, ChangesPersistNotifyAndStartTheDriver) {
    auto queue = makeQueue(true);
    // With a driver installed, adding marks the queue running at once, but the driver itself runs
    // only when the main queue is drained.
    queue->add({folder / "a.mp3", folder / "b.mp3"});
    EXPECT_TRUE(queue->isRunning());
    EXPECT_EQ(queue->isBusy(), queue->isRunning());
    platform::defaultRunLoopMainQueue().drain();
    EXPECT_EQ(driverRuns, 1);
    queue->add({folder / "c.mp3"});
    platform::defaultRunLoopMainQueue().drain();
    // The queue is still running from the first add, so the second add does not start another
    // driver run.
    EXPECT_EQ(driverRuns, 1) << "one run at a time";

    const platform::UUID first = queue->items()[0].id;
    queue->update(first, QueueItemState::running(PipelineStage::transcribing, 0.5));

    // Waiting and running items cannot be removed, yet the change is told.
    int before = observer->changes;
    // Neither call removes a waiting or running item, but each one notifies, giving the delta of
    // two checked below.
    queue->remove(first);
    queue->clearFinished();
    EXPECT_EQ(queue->items().size(), 3u);
    EXPECT_EQ(observer->changes, before + 2);

    // After cancelAll every item is finished, so the test expects the state file to be gone rather
    // than rewritten.
    queue->cancelAll();
    EXPECT_EQ(kinds(*queue), (std::vector<Kind>{Kind::cancelled, Kind::cancelled, Kind::cancelled}));
    EXPECT_FALSE(fs::exists(stateFile)) << "nothing unfinished is left to keep";
    // A running state cannot replace cancelled, but the failed state on the next call does replace
    // it.
    queue->update(first, QueueItemState::running(PipelineStage::assembling, std::nullopt));
    EXPECT_EQ(queue->items()[0].state, QueueItemState::cancelled()) << "late progress never revives an item";
    queue->update(first, QueueItemState::failed("late failure"));
    EXPECT_EQ(queue->items()[0].state, QueueItemState::failed("late failure"));
    // An unknown id must not disturb the queue; the following assertions still see the same two
    // items.
    queue->update(platform::UUID::random(), QueueItemState::done());

    // The first item is now finished, so remove deletes it and clearFinished drops the other
    // finished item.
    queue->remove(first);
    EXPECT_EQ(queue->items().size(), 2u);
    queue->clearFinished();
    EXPECT_TRUE(queue->items().empty());

    // Pausing twice notifies once, and resuming without a pause notifies nothing, as the deltas on
    // observer->changes show.
    queue->endRun();
    EXPECT_FALSE(queue->isRunning());
    before = observer->changes;
    queue->resume();
    EXPECT_EQ(observer->changes, before) << "resume without a pause does nothing";
    queue->pause();
    queue->pause();
    EXPECT_EQ(observer->changes, before + 1);
    // While paused, adding does not start the driver; after resume and a drain, driverRuns reaches
    // 2.
    queue->add({folder / "d.mp3"});
    platform::defaultRunLoopMainQueue().drain();
    EXPECT_EQ(driverRuns, 1) << "paused: not started";
    queue->resume();
    platform::defaultRunLoopMainQueue().drain();
    EXPECT_EQ(driverRuns, 2);
}

// Trace of the updates: no progress and 0.0 each send a message, 0.4 sends none, and the untracked
// local item sends none. After the language is switched, the next no-progress update sends the
// English text, so there are three entries. The text follows the interface language at update
// time.
TEST_F(QueueTest, TellsTheBotWhenTranscriptionBegins) {
    auto queue = makeQueue();
    queue->add({folder / "voice.ogg"}, QueueItemOrigin::telegram("Анна"));
    queue->add({folder / "local.mp3"});
    const platform::UUID tracked = queue->items()[0].id;
    const platform::UUID untracked = queue->items()[1].id;

    queue->update(tracked, QueueItemState::running(PipelineStage::transcribing, std::nullopt));
    queue->update(tracked, QueueItemState::running(PipelineStage::transcribing, 0.0));
    queue->update(tracked, QueueItemState::running(PipelineStage::transcribing, 0.4));
    queue->update(untracked, QueueItemState::running(PipelineStage::transcribing, std::nullopt));
    language = InterfaceLanguage::english;
    queue->update(tracked, QueueItemState::running(PipelineStage::transcribing, std::nullopt));
    ASSERT_EQ(bot->progress.size(), 3u);
    EXPECT_EQ(bot->progress[0].first, "Распознаю речь…");
    EXPECT_EQ(bot->progress[0].second, tracked);
    EXPECT_EQ(bot->progress[1].first, "Распознаю речь…");
    EXPECT_EQ(bot->progress[2].first, "Transcribing…");
}

// The last finish argument is what the state file stores as wantsSpeakers. With it false, the
// tracked item is delivered. With it true, the item is marked done and the observer is told, but
// the bot gets nothing yet.
TEST_F(QueueTest, FinishingDeliversUnlessSpeakersAreStillToCome) {
    auto queue = makeQueue();
    queue->add({folder / "a.ogg", folder / "b.ogg"}, QueueItemOrigin::telegram(std::nullopt));
    const auto transcript = Transcript("a.ogg", 130, TranscriptionLanguage::russian, std::chrono::system_clock::now(),
                                       1, 1, {{"слово", 0, 1, 0.9f}});
    const platform::UUID record = platform::UUID::random();
    queue->finish(queue->items()[0].id, transcript, record, {folder / "a.md"}, false);
    queue->finish(queue->items()[1].id, transcript, std::nullopt, {}, true);
    // A finish for an unknown id adds no delivery and no observer entry, so both lists hold only
    // the two real items.
    queue->finish(platform::UUID::random(), transcript, std::nullopt, {}, false);

    EXPECT_EQ(bot->delivered, std::vector<platform::UUID>{queue->items()[0].id});
    EXPECT_EQ(observer->finished, (std::vector<platform::UUID>{queue->items()[0].id, queue->items()[1].id}));
    EXPECT_EQ(queue->items()[0].recordID, record);
    EXPECT_EQ(queue->items()[0].exportedURLs, std::vector<fs::path>{folder / "a.md"});
    EXPECT_EQ(kinds(*queue), (std::vector<Kind>{Kind::done, Kind::done}));
    // Only the item waiting for speakers is kept in the state file.
    const auto rows = stored()["items"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["path"], (folder / "b.ogg").string());
    EXPECT_EQ(rows[0]["wantsSpeakers"], true);
}

// The saved text must match byte for byte. Keys appear in alphabetical order, with schemaVersion
// after items. senderName and recordID appear only when set, and no row stores a link address. The
// first item, finished with wantsSpeakers true, keeps its row with the record id.
TEST_F(QueueTest, StateFileRowsAndTheirKeys) {
    auto queue = makeQueue();
    queue->add({folder / "a b/клип.mp3"});
    queue->add({folder / "voice.ogg"}, QueueItemOrigin::telegram("Анна"));
    queue->add({folder / "anon.ogg"}, QueueItemOrigin::telegram(std::nullopt));
    queue->add({folder / "video.mp4"}, QueueItemOrigin::link("https://example.com/v"));
    const platform::UUID record = platform::UUID::random();
    queue->finish(queue->items()[0].id,
                  Transcript("x", 200, TranscriptionLanguage::russian, std::chrono::system_clock::now(), 1, 1, {}),
                  record, {}, true);

    const std::string expected = R"({
  "items": [
    {
      "origin": "local",
      "path": ")" + (folder / "a b/клип.mp3").string() +
                                 R"(",
      "recordID": ")" + record.string() +
                                 R"(",
      "wantsSpeakers": true
    },
    {
      "origin": "telegram",
      "path": ")" + (folder / "voice.ogg").string() +
                                 R"(",
      "senderName": "Анна",
      "wantsSpeakers": false
    },
    {
      "origin": "telegram",
      "path": ")" + (folder / "anon.ogg").string() +
                                 R"(",
      "wantsSpeakers": false
    },
    {
      "origin": "link",
      "path": ")" + (folder / "video.mp4").string() +
                                 R"(",
      "wantsSpeakers": false
    }
  ],
  "schemaVersion": 1
})";
    EXPECT_EQ(lorvane::testing::readFile(stateFile), expected);
    // The state file must be readable and writable by its owner only.
    EXPECT_EQ(lorvane::testing::fileMode(stateFile), 0600u);
    // After saving, the support folder may hold nothing but queue.json.
    for (const auto& entry : fs::directory_iterator(support.path()))
        EXPECT_EQ(entry.path().filename(), "queue.json") << "no temporary sibling left";
}

// Restore appends behind earlier.mp3. Trace: one.ogg is kept with its sender, record id and flag.
// gone.mp3 is dropped without a log line because its file is missing. two.mp3 lacks wantsSpeakers
// and is logged as items[2]. three.mp4 is kept, and its extra key is ignored. four.mp3 has an
// unknown origin and is logged as items[4]. five.mp3 is kept, with its null recordID read as none.
// That leaves three restored items plus earlier.mp3.
TEST_F(QueueTest, RestoresRowsWhoseFilesExist) {
    const platform::UUID record = platform::UUID::random();
    const std::string rows = R"({"schemaVersion": 1, "items": [
        {"path": ")" + file("one.ogg").string() +
                             R"(", "wantsSpeakers": true, "origin": "telegram", "senderName": "Анна", "recordID": ")" +
                             record.string() + R"("},
        {"path": ")" + (folder / "gone.mp3").string() +
                             R"(", "wantsSpeakers": false},
        {"path": ")" + file("two.mp3").string() +
                             R"(", "origin": "local"},
        {"path": ")" + file("three.mp4").string() +
                             R"(", "wantsSpeakers": false, "origin": "link", "extra": 1},
        {"path": ")" + file("four.mp3").string() +
                             R"(", "wantsSpeakers": false, "origin": "ftp"},
        {"path": ")" + file("five.mp3").string() +
                             R"(", "wantsSpeakers": false, "recordID": null}
    ]})";
    auto queue = makeQueue(true);
    queue->add({folder / "earlier.mp3"});
    lorvane::testing::writeFile(stateFile, rows);
    queue->restore();

    ASSERT_EQ(queue->items().size(), 4u);
    EXPECT_EQ(queue->items()[1].fileName(), "one.ogg");
    EXPECT_EQ(queue->items()[1].origin, QueueItemOrigin::telegram("Анна"));
    EXPECT_EQ(queue->items()[1].recordID, record);
    EXPECT_TRUE(queue->items()[1].wantsSpeakers);
    EXPECT_EQ(queue->items()[1].state, QueueItemState::waiting());
    // The row carries no link address, so the restored link origin holds an empty string.
    EXPECT_EQ(queue->items()[2].origin, QueueItemOrigin::link(""));
    EXPECT_EQ(queue->items()[3].fileName(), "five.mp3");
    EXPECT_EQ(queue->items()[3].recordID, std::nullopt);
    const auto lines = captured.messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Очередь: пропускаю элемент items[2] — ");
    })) << "no wantsSpeakers";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Очередь: пропускаю элемент items[4] — ");
    })) << "an unknown origin";
    EXPECT_TRUE(captured.contains("Очередь: восстановлено 3 файла после перезапуска"));
    // The restored queue is saved straight away with all four rows, and the driver is started
    // once.
    EXPECT_EQ(stored()["items"].size(), 4u);
    platform::defaultRunLoopMainQueue().drain();
    EXPECT_EQ(driverRuns, 1);
}

TEST_F(QueueTest, RestoreCountsAndVanishedFiles) {
    // The log picks the noun form from the count: 11 takes файлов while 21 takes файл, and 3 above
    // took файла.
    for (const auto& [count, word] : std::vector<std::pair<int, std::string>>{{11, "файлов"}, {21, "файл"}}) {
        nlohmann::json items = nlohmann::json::array();
        for (int i = 0; i < count; ++i)
            items.push_back({{"path", file("f" + std::to_string(i) + ".mp3").string()}, {"wantsSpeakers", false}});
        lorvane::testing::writeFile(stateFile, nlohmann::json{{"schemaVersion", 1}, {"items", items}}.dump());
        LogCapture line;
        makeQueue()->restore();
        EXPECT_TRUE(
            line.contains("Очередь: восстановлено " + std::to_string(count) + " " + word + " после перезапуска"));
    }

    // When the only row's file is gone, restore adds nothing and removes the state file, with no
    // log line and no observer call.
    lorvane::testing::writeFile(
        stateFile, R"({"schemaVersion": 1, "items": [{"path": "/nonexistent/x.mp3", "wantsSpeakers": false}]})");
    LogCapture quiet;
    observer->changes = 0;
    auto queue = makeQueue();
    queue->restore();
    EXPECT_TRUE(queue->items().empty());
    EXPECT_FALSE(fs::exists(stateFile));
    EXPECT_TRUE(quiet.messages().empty());
    EXPECT_EQ(observer->changes, 0);
}

// Case table: version 2 is newer than supported and is skipped with a log line. Versions 0 and -1
// are accepted and restore the row. A missing version, missing items, a string version or text
// that is not JSON are logged as unread. An empty items array restores nothing silently.
TEST_F(QueueTest, UnusableStateFilesRestoreNothing) {
    const std::string row = R"({"path": ")" + file("a.mp3").string() + R"(", "wantsSpeakers": false})";
    const struct {
        std::string text;
        std::optional<std::string> line;
        std::size_t restored;
    } cases[] = {
        {R"({"schemaVersion": 2, "items": [)" + row + "]}",
         "Очередь: файл состояния версии 2 новее этой сборки — пропускаю", 0},
        {R"({"schemaVersion": 0, "items": [)" + row + "]}", std::nullopt, 1},
        {R"({"schemaVersion": -1, "items": [)" + row + "]}", std::nullopt, 1},
        {R"({"items": [)" + row + "]}", "Очередь: состояние не прочитано — ", 0},
        {R"({"schemaVersion": 1})", "Очередь: состояние не прочитано — ", 0},
        {R"({"schemaVersion": "1", "items": []})", "Очередь: состояние не прочитано — ", 0},
        {"not json", "Очередь: состояние не прочитано — ", 0},
        {R"({"schemaVersion": 1, "items": []})", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        lorvane::testing::writeFile(stateFile, c.text);
        LogCapture lines;
        auto queue = makeQueue();
        queue->restore();
        EXPECT_EQ(queue->items().size(), c.restored);
        if (c.line) {
            const auto messages = lines.messages();
            EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                    [&](const std::string& line) { return line.starts_with(*c.line); }));
        }
        // Whenever nothing is restored, reading must leave the file text exactly as written.
        if (c.restored == 0) {
            EXPECT_EQ(lorvane::testing::readFile(stateFile), c.text) << "loading never changes it";
        }
    }
}

// When encoding fails, the previous file content stays in place and one log line reports the
// failed save.
TEST_F(QueueTest, AFailedSaveKeepsTheOldFile) {
    auto queue = makeQueue();
    queue->add({folder / "a.mp3"});
    const std::string before = lorvane::testing::readFile(stateFile);
    queue->add({fs::path(std::string("/tmp/\xff\xfe.mp3"))});  // not UTF-8: cannot be encoded
    EXPECT_EQ(lorvane::testing::readFile(stateFile), before);
    const auto lines = captured.messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Очередь: состояние не сохранено — ");
    }));

    // A plain file where the folder must go.
    lorvane::testing::writeFile(folder / "plain", "x");
    // The parent of this path is a regular file, so the folder for the state file cannot be
    // created there.
    QueuePersistence blocked(folder / "plain" / "queue.json");
    LogCapture line;
    blocked.save({1, {{"/a.mp3", false, std::nullopt, "local", std::nullopt}}});
    // Exactly one log line is expected for the failed save, with no further messages.
    ASSERT_EQ(line.messages().size(), 1u);
    EXPECT_TRUE(line.messages()[0].starts_with("Очередь: состояние не сохранено — "));
}

// A link item enters the queue only after its download returns, and the callback gets the new id
// once the item can be looked up. A download that throws adds a failed local item named after the
// last path segment, with the exception text as its message. That failure is logged under the
// Ссылка prefix, is not saved, and is not sent to the bot.
TEST_F(QueueTest, LinksEnterWhenTheirDownloadEnds) {
    auto queue = makeQueue();
    download = [this](const std::string& link) {
        if (link.ends_with("broken")) throw std::runtime_error("нет такого файла");
        return file("downloaded.mp4");
    };
    std::optional<platform::UUID> added;
    queue->addLink("https://example.com/video", [&](const platform::UUID& id) {
        added = id;
        EXPECT_NE(queue->item(id), nullptr) << "the item exists when the id arrives";
    });
    // The id arrives through the main queue, so the test pumps it until the callback has fired.
    platform::defaultRunLoopMainQueue().runUntil([&] { return added.has_value(); });
    ASSERT_EQ(queue->items().size(), 1u);
    EXPECT_EQ(queue->items()[0].id, *added);
    EXPECT_EQ(queue->items()[0].origin, QueueItemOrigin::link("https://example.com/video"));
    EXPECT_EQ(stored()["items"][0]["origin"], "link");

    queue->addLink("https://example.com/files/broken");
    platform::defaultRunLoopMainQueue().runUntil([&] { return queue->items().size() == 2; });
    EXPECT_TRUE(captured.contains("Ссылка: нет такого файла"));
    EXPECT_EQ(queue->items()[1].fileName(), "broken");
    EXPECT_EQ(queue->items()[1].origin, QueueItemOrigin::local());
    EXPECT_EQ(queue->items()[1].state, QueueItemState::failed("нет такого файла"));
    // Only the downloaded link item is in the state file; the failed item is finished and so is
    // not stored.
    EXPECT_EQ(stored()["items"].size(), 1u) << "the failed link is not kept";
    EXPECT_TRUE(bot->failures.empty());
}

// Covers the display titles of each origin, and that link origins count as temporary while local
// ones do not. Also covers record origin mapping and that only telegram origins carry a sender
// name. For states: addingSpeakers has text but is unfinished, cancelled counts as finished,
// failed has no text, and failed states with different messages compare unequal.
TEST(QueueItemOriginTest, TitlesAndRecordOrigins) {
    EXPECT_EQ(QueueItemOrigin::local().title(), "С этого компьютера");
    EXPECT_EQ(QueueItemOrigin::link("x").title(), "По ссылке");
    EXPECT_EQ(QueueItemOrigin::telegram("Анна").title(), "Из Telegram, от Анна");
    EXPECT_EQ(QueueItemOrigin::telegram(std::nullopt).title(), "Из Telegram");
    EXPECT_FALSE(QueueItemOrigin::local().isTemporary());
    EXPECT_TRUE(QueueItemOrigin::link("x").isTemporary());
    EXPECT_EQ(QueueItemOrigin::link("x").recordOrigin(), RecordOrigin::link);
    EXPECT_EQ(QueueItemOrigin::telegram("Анна").senderName(), "Анна");
    EXPECT_EQ(QueueItemOrigin::link("x").senderName(), std::nullopt);
    EXPECT_TRUE(QueueItemState::addingSpeakers(0.5).hasText());
    EXPECT_FALSE(QueueItemState::addingSpeakers(0.5).isFinished());
    EXPECT_TRUE(QueueItemState::cancelled().isFinished());
    EXPECT_FALSE(QueueItemState::failed("x").hasText());
    EXPECT_NE(QueueItemState::failed("x"), QueueItemState::failed("y"));
}
