/*
 * Checks how the model turns processing-queue items and library records into list rows. It covers
 * which queue states become rows, how running and fetch states are titled and whether they leave
 * the machine, and when the rows are assigned again. It also covers how search and the sidebar
 * filter rows, how row ids keep a queue item apart from a record, and how bot state is mirrored.
 * Queue rows are rebuilt only by refreshQueue, which fixes each stage title in the language of
 * that moment.
 */
#include "AppModelFixture.h"
#include "LorvaneCore/Pipeline/PipelineStage.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::recordNamed;

class AppModelRowsTest : public testing::AppModelTest {
protected:
    // Adds a file to the queue and gives its item this state; returns the item's id.
    platform::UUID enqueue(const std::string& path, const QueueItemState& state,
                           const QueueItemOrigin& origin = QueueItemOrigin::local()) {
        queue->add({path}, origin);
        // The item just added is the last in items(), so its id is read from back().
        const platform::UUID id = queue->items().back().id;
        queue->update(id, state);
        return id;
    }

    // The visible rows as their ids, with the records' file names for ready rows.
    std::vector<std::string> shown() {
        std::vector<std::string> rows;
        for (const LibraryRow& row : model().visibleRows())
            rows.push_back(row.kind == LibraryRow::Kind::working ? "queue " + row.queueRow->fileName
                                                                 : row.record->transcript.sourceFileName());
        return rows;
    }
};

TEST_F(AppModelRowsTest, QueueItemsBecomeRowsInOrderAndOnlyWhileUnfinished) {
    enqueue("/in/waiting.m4a", QueueItemState::waiting());
    enqueue("/in/done.m4a", QueueItemState::done());
    enqueue("/in/running.m4a", QueueItemState::running(PipelineStage::transcribing, 0.25));
    enqueue("/in/cancelled.m4a", QueueItemState::cancelled());
    enqueue("/in/failed.m4a", QueueItemState::failed("Файл повреждён"));
    storeAndReload({recordNamed("record.m4a")});
    localizer.setLanguage(InterfaceLanguage::english);
    // Done and cancelled items produce no row; a failed one stays, with its message.
    model().refreshQueue();

    const auto& rows = model().queueRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].fileName, "waiting.m4a");
    EXPECT_EQ(rows[0].kind, QueueRow::Kind::waiting);
    EXPECT_EQ(rows[1].fileName, "running.m4a");
    EXPECT_EQ(rows[1].kind, QueueRow::Kind::running);
    EXPECT_EQ(rows[1].stage, title(PipelineStage::transcribing, InterfaceLanguage::english));
    EXPECT_EQ(rows[1].fraction, 0.25);
    EXPECT_EQ(rows[2].kind, QueueRow::Kind::failed);
    EXPECT_EQ(rows[2].message, "Файл повреждён");
    // Only the waiting and running rows count as working: two of the three rows.
    EXPECT_EQ(model().workingCount(), 2);

    model().setSidebarItem(SidebarItem::inProgress);
    EXPECT_EQ(shown(), (std::vector<std::string>{"queue waiting.m4a", "queue running.m4a"}));
    model().setSidebarItem(SidebarItem::all);
    // All lists the queue rows first, the failed one included, then the records.
    EXPECT_EQ(shown(),
              (std::vector<std::string>{"queue waiting.m4a", "queue running.m4a", "queue failed.m4a", "record.m4a"}));
}

TEST_F(AppModelRowsTest, RunningRowsSayWhetherTheStageLeavesTheMachine) {
    // The speaker step has a state of its own but is shown as a running row with no fraction.
    const platform::UUID speakers = enqueue("/in/a.m4a", QueueItemState::addingSpeakers(std::nullopt));
    const struct {
        QueueItemState state;
        bool leaves;
    } cases[] = {
        {QueueItemState::running(PipelineStage::transcribing, std::nullopt), false},
        {QueueItemState::running(PipelineStage::polishing, 0.5), true},
        {QueueItemState::running(PipelineStage::summarizing, std::nullopt), true},
    };
    int file = 0;
    for (const auto& entry : cases) enqueue("/in/b" + std::to_string(++file) + ".m4a", entry.state);
    localizer.setLanguage(InterfaceLanguage::english);
    model().refreshQueue();
    const auto& rows = model().queueRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].id, speakers);
    EXPECT_EQ(rows[0].kind, QueueRow::Kind::running);
    EXPECT_EQ(rows[0].stage, "Identifying speakers");
    // Identifying speakers and transcribing stay on the machine; polishing and summarizing leave
    // it.
    EXPECT_FALSE(rows[0].leavesTheMachine);
    EXPECT_EQ(rows[0].fraction, std::nullopt);
    for (size_t index = 0; index < std::size(cases); ++index)
        EXPECT_EQ(rows[index + 1].leavesTheMachine, cases[index].leaves) << index;

    // Stage titles are fixed when the rows are made.
    localizer.setLanguage(InterfaceLanguage::russian);
    // A language change alone leaves the existing rows as they are; only refreshQueue rebuilds
    // them in the new language.
    EXPECT_EQ(model().queueRows()[0].stage, "Identifying speakers");
    model().refreshQueue();
    EXPECT_EQ(model().queueRows()[0].stage, "Разделяю говорящих");
}

// While the speaker models are fetched, the row shows their bytes and then
// their check, with the fetch's fraction.
TEST_F(AppModelRowsTest, ASpeakerRowShowsTheFetchOfTheSpeakerModels) {
    constexpr FetchedModel speakers = FetchedModel::speakerModels;
    // 12,500,000 of 33,000,000 bytes reads as 12.5 MB of 33 MB, with fraction 12.5 / 33.
    enqueue("/in/a.m4a",
            QueueItemState::fetchingSpeakerModels(ModelFetchProgress::downloading(speakers, 12'500'000, 33'000'000)));
    enqueue("/in/b.m4a", QueueItemState::fetchingSpeakerModels(ModelFetchProgress::verifying(speakers, 1, 2)));
    localizer.setLanguage(InterfaceLanguage::english);
    model().refreshQueue();
    ASSERT_EQ(model().queueRows().size(), 2u);
    EXPECT_EQ(model().queueRows()[0].stage, "Downloading the speaker models: 12.5 MB of 33 MB");
    EXPECT_EQ(model().queueRows()[0].fraction, 12.5 / 33);
    EXPECT_EQ(model().queueRows()[1].stage, "Verifying the speaker models: 1 of 2 files");
    // Verifying one of two files gives the fraction 0.5.
    EXPECT_EQ(model().queueRows()[1].fraction, 0.5);
    EXPECT_FALSE(model().queueRows()[1].leavesTheMachine);
    localizer.setLanguage(InterfaceLanguage::russian);
    model().refreshQueue();
    // The Russian title writes the decimal with a comma.
    EXPECT_EQ(model().queueRows()[0].stage, "Скачиваю модели говорящих: 12,5 МБ из 33 МБ");
    EXPECT_EQ(model().queueRows()[1].stage, "Проверяю модели говорящих: 1 из 2 файлов");
}

TEST_F(AppModelRowsTest, AnUnchangedQueueIsNotAssignedAgain) {
    enqueue("/in/a.m4a", QueueItemState::running(PipelineStage::transcribing, 0.5));
    QSignalSpy spy(&model(), &AppModel::queueRowsChanged);
    model().refreshQueue();
    model().refreshQueue();
    // The first refresh assigns the single row; the second finds the rows unchanged and emits
    // nothing.
    EXPECT_EQ(spy.count(), 1);
    // Only the fraction changes, from 0.5 to unknown.
    queue->update(queue->items()[0].id, QueueItemState::running(PipelineStage::transcribing, std::nullopt));
    model().refreshQueue();
    EXPECT_EQ(spy.count(), 2) << "a fraction that became unknown is a change";
}

TEST_F(AppModelRowsTest, TheSearchMatchesTitleFileNameOrTextAndHidesTheQueue) {
    enqueue("/in/meeting-queued.m4a", QueueItemState::waiting());
    model().refreshQueue();
    // The dates put the library in the order MEETING, notes, other, newest first.
    storeAndReload({
        recordNamed("Weekly MEETING.m4a", RecordOrigin::local, "Ничего особенного.",
                    platform::dateFromUnixSeconds(3000)),
        recordNamed("notes.m4a", RecordOrigin::local, "Говорили про Квартальный Отчёт.",
                    platform::dateFromUnixSeconds(2000)),
        recordNamed("other.m4a", RecordOrigin::local, "Совсем другое.", platform::dateFromUnixSeconds(1000)),
    });
    // The search is trimmed and ignores case, including in Cyrillic text. Any real search hides
    // the queue rows, even meeting-queued, which would match. An empty or blank search shows
    // everything.
    const struct {
        const char* search;
        std::vector<std::string> rows;
    } cases[] = {
        {" Meeting ", {"Weekly MEETING.m4a"}},
        {"квартальный отчёт", {"notes.m4a"}},
        {"nothing like it", {}},
        {"   ", {"queue meeting-queued.m4a", "Weekly MEETING.m4a", "notes.m4a", "other.m4a"}},
        {"", {"queue meeting-queued.m4a", "Weekly MEETING.m4a", "notes.m4a", "other.m4a"}},
    };
    for (const auto& entry : cases) {
        model().setSearch(entry.search);
        EXPECT_EQ(shown(), entry.rows) << '"' << entry.search << '"';
    }
}

TEST_F(AppModelRowsTest, TheSidebarFiltersByOrigin) {
    enqueue("/in/q-local.m4a", QueueItemState::waiting());
    enqueue("/in/q-telegram.ogg", QueueItemState::waiting(), QueueItemOrigin::telegram("anna"));
    // The link item has failed, so it is a row but not a working one.
    enqueue("/in/q-link.mp4", QueueItemState::failed("нет"), QueueItemOrigin::link("https://example.org/v"));
    model().refreshQueue();
    storeAndReload({
        recordNamed("local.m4a", RecordOrigin::local, "Текст.", platform::dateFromUnixSeconds(3000)),
        recordNamed("telegram.ogg", RecordOrigin::telegram, "Текст.", platform::dateFromUnixSeconds(2000)),
        recordNamed("link.mp4", RecordOrigin::link, "Текст.", platform::dateFromUnixSeconds(1000)),
    });
    const std::vector<std::string> everything = {"queue q-local.m4a", "queue q-telegram.ogg", "queue q-link.mp4",
                                                 "local.m4a",         "telegram.ogg",         "link.mp4"};
    // Files shows only local items and Telegram only telegram ones. The link item and record
    // appear only under All and Settings, and In progress leaves out the failed link item.
    const struct {
        SidebarItem item;
        std::vector<std::string> rows;
        const char* russianTitle;
        const char* englishTitle;
    } cases[] = {
        {SidebarItem::all, everything, "Все записи", "All recordings"},
        {SidebarItem::inProgress, {"queue q-local.m4a", "queue q-telegram.ogg"}, "В работе", "In progress"},
        {SidebarItem::files, {"queue q-local.m4a", "local.m4a"}, "Файлы", "Files"},
        {SidebarItem::telegram, {"queue q-telegram.ogg", "telegram.ogg"}, "Telegram", "Telegram"},
        {SidebarItem::settings, everything, "Настройки", "Settings"},
    };
    for (const auto& entry : cases) {
        model().setSidebarItem(entry.item);
        EXPECT_EQ(shown(), entry.rows) << entry.russianTitle;
        // The title follows the language current when listTitle is called, with no refresh needed.
        localizer.setLanguage(InterfaceLanguage::russian);
        EXPECT_EQ(model().listTitle(), entry.russianTitle);
        localizer.setLanguage(InterfaceLanguage::english);
        EXPECT_EQ(model().listTitle(), entry.englishTitle);
    }
}

TEST_F(AppModelRowsTest, AQueueItemAndARecordWithOneIdentifierKeepApartInTheList) {
    const platform::UUID id = enqueue("/in/a.m4a", QueueItemState::waiting());
    model().refreshQueue();
    TranscriptRecord record = recordNamed("a.m4a");
    // The record is given the queue item's own UUID.
    record.id = id;
    storeAndReload({record});
    const std::vector<LibraryRow> rows = model().visibleRows();
    ASSERT_EQ(rows.size(), 2u);
    // The q- and r- prefixes keep the two rows distinct despite the shared UUID.
    EXPECT_EQ(rows[0].id(), "q-" + id.string());
    EXPECT_EQ(rows[1].id(), "r-" + id.string());
    // The search starts past the two-character prefix, so only the UUID text is checked for
    // lowercase hex letters.
    EXPECT_EQ(rows[1].id().find_first_of("abcdef", 2), std::string::npos) << "upper case";
}

TEST_F(AppModelRowsTest, BotStateAndPendingChatsAreMirroredOnlyWhenTheyChange) {
    QSignalSpy state(&model(), &AppModel::telegramStateChanged);
    QSignalSpy pending(&model(), &AppModel::telegramPendingChanged);
    botState = TelegramBotState::running("lorvane_bot");
    botPending = {{42, "Анна"}, {-100123, "Команда"}};
    model().refreshTelegram();
    // The second refresh sees the same values, so each signal fires only once.
    model().refreshTelegram();
    EXPECT_EQ(model().telegramState(), TelegramBotState::running("lorvane_bot"));
    EXPECT_EQ(model().telegramPending(), (std::vector<TelegramRequest>{{42, "Анна"}, {-100123, "Команда"}}));
    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(pending.count(), 1);
}

}  // namespace
}  // namespace lorvane
