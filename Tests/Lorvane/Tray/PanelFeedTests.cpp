/*
 * Tests how PanelFeed turns a processing queue, engine readiness, pending chat requests and a
 * clock into the MenuPanelModel's headline, rows, hidden count, note and request list. Each test
 * builds a feed with makeFeed, changes the queue, clock, language or readiness, calls updatePanel
 * and reads the model back. Media durations are measured asynchronously, so tests that expect a
 * measured length pump the event loop until the row changes. Actions invoked on the model are
 * checked against the callbacks and inputs the feed installed.
 */
#include "Lorvane/App/Model/DemoMask.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/MenuPanelModel.h"
#include "Lorvane/Program/MediaDurations.h"
#include "Lorvane/Tray/PanelFeed.h"
#include "LorvaneCore/Pipeline/PipelineStage.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "MadeUpLengths.h"
#include "Platform/Concurrency/TaskPool.h"
#include "QueueItemsFixture.h"
#include "Support/EventWait.h"
#include "Support/TestEnvironment.h"
#include "TestPaths.h"

#include <QTest>
#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Chat = TelegramBot::PendingChat;

// Computed once in English; running-row details are compared against it with a suffix such as " —
// 40%" appended.
const QString transcribing = QString::fromStdString(title(PipelineStage::transcribing, InterfaceLanguage::english));

// A feed over a real queue without a driver (its items only change when a
// test says so), durations answered from a table, a settable clock and
// readiness, and fakes that record the bot's admissions and the engine's retries.
class PanelFeedTest : public ::testing::Test {
protected:
    // The localizer is the process-wide shared instance, so each fixture sets it to English
    // whatever language an earlier test left. Durations come from the MadeUpLengths table through
    // its opener.
    PanelFeedTest()
        : localizer(Localizer::shared()),
          queue(ProcessingQueue::create({})),
          durations(MediaDurations::Dependencies{.open = lengths.opener()}),
          model(localizer) {
        localizer.setLanguage(InterfaceLanguage::english);
    }

    // Each input reads a fixture field when called, so tests change readiness, pending or now
    // between updates. The queue pointer is copied here, so a test that needs a fresh queue must
    // replace it before calling makeFeed.
    std::unique_ptr<PanelFeed> makeFeed() {
        PanelFeed::Inputs inputs;
        inputs.queue = queue;
        inputs.readiness = [this] { return readiness; };
        inputs.statusText = [] { return QStringLiteral("The speech model is getting ready"); };
        inputs.pendingChats = [this] { return pending; };
        // Captures the shared vector by copy rather than this, so the record lives as long as any
        // closure the model keeps after the feed is destroyed.
        inputs.allowChat = [admitted = admitted](int64_t id) { admitted->push_back(id); };
        // Records the calling thread; the retry test expects it to differ from the test's thread,
        // which is also why retries is atomic.
        inputs.retryEngine = [this] {
            retryThread = std::this_thread::get_id();
            ++retries;
        };
        inputs.now = [this] { return now; };
        inputs.localizer = &localizer;
        inputs.durations = &durations;
        // Each callback appends a label, so a test checks which actions fired and in what order.
        PanelFeed::Callbacks callbacks;
        callbacks.openFiles = [this] { calls.push_back("open files"); };
        callbacks.showWindow = [this] { calls.push_back("show window"); };
        callbacks.openSettings = [this] { calls.push_back("open settings"); };
        callbacks.closePanel = [this] { calls.push_back("close panel"); };
        callbacks.refresh = [this] { calls.push_back("refresh"); };
        callbacks.quit = [this] { calls.push_back("quit"); };
        return std::make_unique<PanelFeed>(model, std::move(inputs), std::move(callbacks));
    }

    // Adds one item per name and gives each the state asked for.
    std::vector<platform::UUID> add(const std::vector<std::pair<std::string, QueueItemState>>& items) {
        return testing::addItemsInStates(*queue, items);
    }

    // Answers "<no row>" when the id has no row, so a missing row fails the comparison with a
    // readable value.
    QString detailOf(const platform::UUID& id) const {
        for (const auto& row : model.rows())
            if (row.id == id) return row.detail;
        return "<no row>";
    }

    void waitForMeasuring() { QTest::qWait(50); }

    Localizer& localizer;
    std::shared_ptr<ProcessingQueue> queue;
    testing::MadeUpLengths lengths;
    MediaDurations durations;
    MenuPanelModel model;
    EngineReadiness readiness = EngineReadiness::ready();
    std::vector<Chat> pending;
    std::shared_ptr<std::vector<int64_t>> admitted = std::make_shared<std::vector<int64_t>>();
    std::atomic<int> retries = 0;
    std::thread::id retryThread;
    // A fixed starting time; the remaining-time test moves it forward or back by each case's
    // elapsed seconds.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(1'700'000'000s);
    std::vector<std::string> calls;
};

TEST_F(PanelFeedTest, HeadlineRowsAndHiddenCountFollowTheQueue) {
    auto feed = makeFeed();
    std::vector<std::pair<std::string, QueueItemState>> items;
    for (int index = 0; index < 7; ++index)
        items.push_back(
            {"active-" + std::to_string(index) + ".wav",
             index == 0 ? QueueItemState::running(PipelineStage::transcribing, 0.2) : QueueItemState::waiting()});
    // broken-1 sits third in the queue, yet the expected rows are active-0 to active-4, so active
    // items are listed ahead of failures.
    items.insert(items.begin() + 2, {"broken-1.wav", QueueItemState::failed("Could not read the file")});
    items.push_back({"broken-2.wav", QueueItemState::failed("No audio")});
    items.push_back({"finished.wav", QueueItemState::done()});
    add(items);
    feed->updatePanel();
    // The headline counts the seven active items only; the two failures and the finished item are
    // left out.
    EXPECT_EQ(model.headline(), QStringLiteral("7 in progress"));
    ASSERT_EQ(model.rows().size(), 5u);
    for (int index = 0; index < 5; ++index)
        EXPECT_EQ(model.rows()[index].name, QString("active-%1.wav").arg(index)) << index;
    EXPECT_TRUE(model.rows()[0].isRunning);
    // Every unfinished item not shown is hidden: 7 active plus 2 failed minus 5 rows gives 4; the
    // finished item is not counted.
    EXPECT_EQ(model.hiddenRows(), 4);

    // With nothing active only the failures are listed, with their messages.
    localizer.setLanguage(InterfaceLanguage::russian);
    // Cancelled items stay in the queue, but the panel then treats them as finished and lists
    // nothing for them.
    for (const auto& item : queue->items())
        if (item.state.kind != QueueItemState::Kind::failed) queue->update(item.id, QueueItemState::cancelled());
    feed->updatePanel();
    EXPECT_EQ(model.headline(), QStringLiteral("Не удалось"));
    ASSERT_EQ(model.rows().size(), 2u);
    EXPECT_EQ(model.rows()[0].detail, QStringLiteral("Could not read the file"));
    EXPECT_TRUE(model.rows()[0].isFailed);
    EXPECT_FALSE(model.rows()[0].isRunning);
    EXPECT_EQ(model.rows()[1].detail, QStringLiteral("No audio"));
    EXPECT_EQ(model.hiddenRows(), 0);

    // Only finished items, then no queue at all: an empty panel.
    localizer.setLanguage(InterfaceLanguage::english);
    // After this only the done and cancelled items remain.
    for (const auto& item : queue->items())
        if (item.state.kind == QueueItemState::Kind::failed) queue->remove(item.id);
    feed->updatePanel();
    EXPECT_EQ(model.headline(), QStringLiteral("Queue is empty"));
    EXPECT_TRUE(model.rows().empty());
    EXPECT_EQ(model.hiddenRows(), 0);

    // The queue still holds a waiting item when the fixture drops its pointer, and the panel is
    // expected to be empty, so the feed is not expected to keep the queue alive itself.
    add({{"late.wav", QueueItemState::waiting()}});
    localizer.setLanguage(InterfaceLanguage::russian);
    queue.reset();
    feed->updatePanel();
    EXPECT_EQ(model.headline(), QStringLiteral("Очередь пуста"));
    EXPECT_TRUE(model.rows().empty());
}

TEST_F(PanelFeedTest, RunningRowsTellWhereTheFileStands) {
    // 2700 s is 45:00; at fraction 0.4 the position is 1080 s, shown as 18:00 once the length has
    // been measured.
    lengths.set("long.wav", 2700);
    auto feed = makeFeed();
    const auto ids = add({{"long.wav", QueueItemState::running(PipelineStage::transcribing, 0.4)},
                          {"plain.wav", QueueItemState::running(PipelineStage::transcribing, std::nullopt)},
                          {"odd.wav", QueueItemState::running(PipelineStage::transcribing, std::nan(""))},
                          {"speakers.wav", QueueItemState::addingSpeakers(0.3)},
                          {"models.wav", QueueItemState::fetchingSpeakerModels(ModelFetchProgress::downloading(
                                             FetchedModel::speakerModels, 12'500'000, 33'000'000))}});
    feed->updatePanel();
    // Until the measurement arrives, the percentage is the fallback.
    EXPECT_EQ(detailOf(ids[0]), transcribing + " — 40%");
    // A missing fraction and a NaN fraction both leave the bare stage title.
    EXPECT_EQ(detailOf(ids[1]), transcribing);
    EXPECT_EQ(detailOf(ids[2]), transcribing);
    EXPECT_EQ(detailOf(ids[3]), QStringLiteral("Identifying speakers · the text is already done"));
    // Byte counts are shown in decimal megabytes: 12,500,000 as 12.5 MB, 33,000,000 as 33 MB.
    EXPECT_EQ(detailOf(ids[4]),
              QStringLiteral("Downloading the speaker models: 12.5 MB of 33 MB · the text is already done"));

    // The measurement's callback refreshes the feed.
    testing::processEventsPollingUntil([&] { return detailOf(ids[0]) != transcribing + " — 40%"; });
    EXPECT_EQ(detailOf(ids[0]), transcribing + " — 18:00 of 45:00");

    localizer.setLanguage(InterfaceLanguage::russian);
    feed->updatePanel();
    EXPECT_EQ(detailOf(ids[3]), QStringLiteral("Размечаю говорящих · текст уже готов"));
    // The Russian text uses a decimal comma for the same 12.5.
    EXPECT_EQ(detailOf(ids[4]), QStringLiteral("Скачиваю модели говорящих: 12,5 МБ из 33 МБ · текст уже готов"));
    // Only the suffix is checked, because the stage title itself changes with the language.
    EXPECT_TRUE(detailOf(ids[0]).endsWith(QStringLiteral(" — 18:00 из 45:00")));
}

TEST_F(PanelFeedTest, TheRemainingTimeCountsFromTheFractionFirstSeen) {
    // The estimate is the time spent per unit of progress since the fraction first seen, times
    // what is left. From 0 to 0.25 in 120 s leaves 0.75 at 480 s per unit, 360 s, "~6 minutes".
    // From 0.5 to 0.51 in 4 s is 400 s per unit, leaving 0.49 × 400 = 196 s, about 3 minutes. The
    // null rows cover 5% after ten minutes, only 3 s, a clock moved back 30 s, a finished fraction
    // and no progress since first seen.
    const struct {
        double firstFraction;
        double fraction;
        double elapsed;
        InterfaceLanguage language;
        const char* remaining;  // nullptr: no estimate
    } cases[] = {
        {0, 0.5, 40, InterfaceLanguage::english, "less than a minute left"},
        {0, 0.25, 120, InterfaceLanguage::english, "~6 minutes left"},
        {0, 0.9, 720, InterfaceLanguage::english, "~1 minute left"},
        {0, 0.9, 720, InterfaceLanguage::russian, "осталось ~1 минута"},
        {0, 0.5, 120, InterfaceLanguage::russian, "осталось ~2 минуты"},
        {0, 0.5, 300, InterfaceLanguage::russian, "осталось ~5 минут"},
        {0, 0.05, 600, InterfaceLanguage::english, nullptr},
        {0, 0.5, 3, InterfaceLanguage::english, nullptr},
        {0, 0.5, -30, InterfaceLanguage::english, nullptr},
        {0, 1.0, 600, InterfaceLanguage::english, nullptr},
        // First seen half-way: four seconds for one percent leaves minutes, not seconds.
        {0.5, 0.51, 4, InterfaceLanguage::russian, "осталось ~3 минуты"},
        {0.5, 0.5, 60, InterfaceLanguage::english, nullptr},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::to_string(entry.fraction) + " after " + std::to_string(entry.elapsed));
        // Each case needs a fresh queue and feed, since the feed remembers the first fraction and
        // time it saw for an item; the queue is replaced first because makeFeed copies the
        // pointer.
        queue = ProcessingQueue::create({});
        auto feed = makeFeed();
        localizer.setLanguage(entry.language);
        const auto ids = add({{"talk.wav", QueueItemState::running(PipelineStage::transcribing, entry.firstFraction)}});
        // This first update records the starting fraction at the current clock.
        feed->updatePanel();
        queue->update(ids[0], QueueItemState::running(PipelineStage::transcribing, entry.fraction));
        // Converts the case's double seconds to the clock's duration; negative values move the
        // clock back.
        now += std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(entry.elapsed));
        feed->updatePanel();
        const QString detail = detailOf(ids[0]);
        // The estimate, when there is one, is the last part of the detail, after " · ".
        if (entry.remaining)
            EXPECT_TRUE(detail.endsWith(QStringLiteral(" · ") + QString::fromUtf8(entry.remaining)))
                << detail.toStdString();
        else
            EXPECT_FALSE(detail.contains(QStringLiteral(" · "))) << detail.toStdString();
    }
}

// Uses a real MediaDurations that opens the fixture file, and passes no callbacks, so the measured
// length must reach the row without any refresh callback from the owner.
TEST_F(PanelFeedTest, AWaitingRowShowsTheMeasuredLengthOfARealRecording) {
    MediaDurations real;
    PanelFeed::Inputs inputs;
    inputs.queue = queue;
    inputs.localizer = &localizer;
    inputs.durations = &real;
    PanelFeed feed(model, std::move(inputs), {});
    queue->add({fs::path(LORVANE_DURATION_FIXTURES_DIR) / "tone-205s.wav"});
    feed.updatePanel();
    ASSERT_EQ(model.rows().size(), 1u);
    EXPECT_EQ(model.rows()[0].detail, QStringLiteral("queued"));
    testing::processEventsPollingUntil([&] { return model.rows()[0].detail != QStringLiteral("queued"); });
    // 205 seconds is 3 minutes 25 seconds, shown as 3:25.
    EXPECT_EQ(model.rows()[0].detail, QStringLiteral("queued · 3:25"));
    localizer.setLanguage(InterfaceLanguage::russian);
    feed.updatePanel();
    EXPECT_EQ(model.rows()[0].detail, QStringLiteral("в очереди · 3:25"));
}

// Every state but ready shows the statusText sentence; only downloading adds a fraction and only
// failed sets the failure flag.
TEST_F(PanelFeedTest, TheNoteFollowsTheEngineReadiness) {
    auto feed = makeFeed();
    const QString sentence = QStringLiteral("The speech model is getting ready");
    const struct {
        EngineReadiness readiness;
        bool hasNote;
        std::optional<double> fraction;
        bool failure;
    } cases[] = {
        {EngineReadiness::downloading(0.25), true, 0.25, false},
        {EngineReadiness::failed("disk full"), true, std::nullopt, true},
        {EngineReadiness::ready(), false, std::nullopt, false},
        {EngineReadiness::idle(), true, std::nullopt, false},
        {EngineReadiness::loading(), true, std::nullopt, false},
        {EngineReadiness::verifying(2, 5), true, std::nullopt, false},
        {EngineReadiness::warmingUp(), true, std::nullopt, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(static_cast<int>(entry.readiness.kind));
        readiness = entry.readiness;
        feed->updatePanel();
        EXPECT_EQ(model.note(), entry.hasNote ? std::optional<QString>(sentence) : std::nullopt);
        EXPECT_EQ(model.noteFraction(), entry.fraction);
        EXPECT_EQ(model.noteIsFailure(), entry.failure);
    }
}

TEST_F(PanelFeedTest, RequestsAndActionsReachTheBotTheEngineAndTheOwner) {
    // Four requests with markup in a name, a negative id and an empty name.
    pending = {{11, "Ann & <b>Co</b>"}, {-22, "Bob"}, {33, ""}, {44, "Dan"}};
    auto feed = makeFeed();
    feed->updatePanel();
    // Only the first three requests are listed; names and ids reach the model unchanged.
    ASSERT_EQ(model.telegramRequests().size(), 3u);
    EXPECT_EQ(model.telegramRequests()[0], (MenuPanelModel::TelegramRequest{11, "Ann & <b>Co</b>"}));
    EXPECT_EQ(model.telegramRequests()[1].id, -22);
    EXPECT_EQ(model.telegramRequests()[2], (MenuPanelModel::TelegramRequest{33, ""}));

    // pickFiles maps to "open files", openLibrary to "show window" and dismiss to "close panel".
    model.pickFiles();
    model.openLibrary();
    model.openSettings();
    model.dismiss();
    model.quit();
    EXPECT_EQ(calls, (std::vector<std::string>{"open files", "show window", "open settings", "close panel", "quit"}));

    model.retry();
    // The retry runs on another thread, so the test polls the atomic counter while processing
    // events.
    testing::processEventsPollingUntil([&] { return retries.load() == 1; });
    EXPECT_NE(retryThread, std::this_thread::get_id());

    // An admission outlives the feed that installed it.
    calls.clear();
    // With the feed destroyed, allow still reaches the recorder and the refresh callback runs.
    feed.reset();
    model.allow(-22);
    EXPECT_EQ(*admitted, (std::vector<int64_t>{-22}));
    EXPECT_EQ(calls, (std::vector<std::string>{"refresh"}));
}

// The mask replaces each request name by a fixed name chosen by its position, while the ids stay
// as they are.
TEST_F(PanelFeedTest, TheDemoMaskHidesRequestNamesByPosition) {
    testing::ScopedEnvironment demo("LORVANE_DEMO", "1");
    ASSERT_TRUE(DemoMask::isOn()) << "the mask was decided earlier in this process";
    pending = {{11, "Real Person"}, {22, "Another One"}};
    auto feed = makeFeed();
    feed->updatePanel();
    ASSERT_EQ(model.telegramRequests().size(), 2u);
    EXPECT_EQ(model.telegramRequests()[0], (MenuPanelModel::TelegramRequest{11, "Anna Sokolova"}));
    EXPECT_EQ(model.telegramRequests()[1], (MenuPanelModel::TelegramRequest{22, "Mikhail Orlov"}));
}

}  // namespace
}  // namespace lorvane
