/*
 * Tests the model's state handling. It checks which setters signal on an equal value and keeps the
 * last export format in defaults. It mirrors the update coordinator into pending-update state and
 * formats dates by the fixture's clock. It also checks library reloads, including failures and
 * out-of-order reads, and how summary marks clear after post-processing. The fixture supplies
 * fakes the tests drive directly: defaults, store, settings, the post-processing queue, the
 * localizer, the clock `now`, the offered update and the `libraryRead` hook.
 */
#include "AppModelFixture.h"
#include "Export/ExportFixtures.h"
#include "LorvaneCore/PostProcessing/PostProcessingObserver.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Support/EventWait.h"
#include "Support/TestEnvironment.h"
#include "Transcript/TranscriptFixtures.h"

#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <future>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::recordNamed;

// Empty subclass, used only to give these tests their own suite name.
class AppModelStateTest : public testing::AppModelTest {};

// Each row holds a setter and its change signal as a member pointer for QSignalSpy. Records, the
// open record and the action callbacks emit on every assignment, so they expect 2; every other
// property expects 1.
TEST_F(AppModelStateTest, AnEqualAssignmentEmitsNothingExceptWhereEveryAssignmentCounts) {
    AppModel& model = this->model();
    const TranscriptRecord record = recordNamed("a.m4a");
    // Each step: assign a new value (one signal), then the same value again
    // (none more, except for the records, the open record and the actions).
    const struct {
        const char* name;
        void (AppModel::*signal)();
        std::function<void()> assign;
        int signalsAfterTwoAssignments;
    } properties[] = {
        {"sidebarItem", &AppModel::sidebarItemChanged, [&] { model.setSidebarItem(SidebarItem::files); }, 1},
        {"settingsTab", &AppModel::settingsTabChanged, [&] { model.setSettingsTab(SettingsTab::updates); }, 1},
        {"search", &AppModel::searchChanged, [&] { model.setSearch("встреча"); }, 1},
        {"textMode", &AppModel::textModeChanged, [&] { model.setTextMode(TextMode::verbatim); }, 1},
        {"scrollTarget", &AppModel::scrollTargetChanged, [&] { model.setScrollTarget(3); }, 1},
        {"isDropTargeted", &AppModel::isDropTargetedChanged, [&] { model.setDropTargeted(true); }, 1},
        {"pendingUpdate", &AppModel::pendingUpdateChanged,
         [&] {
             model.setPendingUpdate(PendingUpdate{"1.2.0", "Новое"});
         },
         1},
        {"isInstallingUpdate", &AppModel::isInstallingUpdateChanged, [&] { model.setInstallingUpdate(true); }, 1},
        {"hasLoaded", &AppModel::hasLoadedChanged, [&] { model.setHasLoaded(true); }, 1},
        {"queueRows", &AppModel::queueRowsChanged,
         [&] {
             model.setQueueRows({QueueRow{record.id, "a.m4a", RecordOrigin::local, QueueRow::Kind::running, "Распознаю",
                                          std::nullopt, false, ""}});
         },
         1},
        {"telegramPending", &AppModel::telegramPendingChanged,
         [&] {
             model.setTelegramPending({{42, "Анна"}});
         },
         1},
        {"telegramState", &AppModel::telegramStateChanged,
         [&] { model.setTelegramState(TelegramBotState::running("bot")); }, 1},
        {"buildingSummaries", &AppModel::buildingSummariesChanged, [&] { model.setBuildingSummaries({record.id}); }, 1},
        {"isChoosingScope", &AppModel::isChoosingScopeChanged, [&] { model.setChoosingScope(true); }, 1},
        {"draftScope", &AppModel::draftScopeChanged, [&] { model.setDraftScope(ExportScope(3)); }, 1},
        {"selection", &AppModel::selectionChanged, [&] { model.setSelection({record.id}); }, 1},
        {"exportStatus", &AppModel::exportStatusChanged,
         [&] { model.setExportStatus(ExportStatus::working("Сохраняю")); }, 1},
        {"records", &AppModel::recordsChanged, [&] { model.setRecords({record}); }, 2},
        {"openRecord", &AppModel::openRecordChanged, [&] { model.setOpenRecord(record); }, 2},
        {"onPickFiles", &AppModel::onPickFilesChanged, [&] { model.setOnPickFiles({}); }, 2},
        {"onExport", &AppModel::onExportChanged, [&] { model.setOnExport({}); }, 2},
        {"onExportMany", &AppModel::onExportManyChanged, [&] { model.setOnExportMany({}); }, 2},
        {"onSendToTelegram", &AppModel::onSendToTelegramChanged, [&] { model.setOnSendToTelegram({}); }, 2},
    };
    // A new spy per row, so counts never carry across rows; the values assigned in earlier rows
    // stay on the model.
    for (const auto& property : properties) {
        QSignalSpy spy(&model, property.signal);
        property.assign();
        property.assign();
        EXPECT_EQ(spy.count(), property.signalsAfterTwoAssignments) << property.name;
    }
    // Back to an initial value is a change too.
    QSignalSpy sidebar(&model, &AppModel::sidebarItemChanged);
    // The table left the sidebar on "files", so going back to "all" is a real change and emits
    // once.
    model.setSidebarItem(SidebarItem::all);
    EXPECT_EQ(sidebar.count(), 1);
}

// Clearing an empty selection still emits, and each toggle emits, giving 3. Each exportFailed
// advances the token even with no status to clear, giving 2.
TEST_F(AppModelStateTest, InPlaceChangesAndTokenAdvancesAlwaysEmit) {
    AppModel& model = this->model();
    const TranscriptRecord record = recordNamed("a.m4a");
    QSignalSpy selection(&model, &AppModel::selectionChanged);
    QSignalSpy token(&model, &AppModel::exportStatusTokenChanged);
    model.clearSelection();  // already empty
    model.toggleSelection(record);
    model.toggleSelection(record);
    EXPECT_EQ(selection.count(), 3);
    model.exportFailed();  // no status to clear
    model.exportFailed();
    EXPECT_EQ(token.count(), 2);
}

// Absent, unknown-string and integer stored values all make a new model start with markdown.
TEST_F(AppModelStateTest, LastExportFormatIsWrittenOnEveryAssignmentAndSignalledOnAChange) {
    for (const std::optional<platform::DefaultsValue>& stored :
         {std::optional<platform::DefaultsValue>(), std::optional<platform::DefaultsValue>("docx2"),
          std::optional<platform::DefaultsValue>(int64_t(3))}) {
        if (stored)
            defaults.set("lastExportFormat", *stored);
        else
            defaults.remove("lastExportFormat");
        // A separate model on the fixture's services, so it reads the stored value set just above.
        AppModel fresh(queue, AppModelServices{
                                  .settings = settings,
                                  .store = store,
                                  .postProcessing = postProcessing,
                                  .localizer = localizer,
                              });
        EXPECT_EQ(fresh.lastExportFormat(), ExportFormat::markdown);
    }
    defaults.set("lastExportFormat", "srt");
    AppModel& model = this->model();
    EXPECT_EQ(model.lastExportFormat(), ExportFormat::srt);
    QSignalSpy spy(&model, &AppModel::lastExportFormatChanged);
    // The stored value now differs from the model's own, but the model compares with its own
    // value: assigning srt again rewrites defaults without a signal.
    defaults.set("lastExportFormat", "html");  // changed behind the model's back
    model.setLastExportFormat(ExportFormat::srt);
    EXPECT_EQ(defaults.string("lastExportFormat"), "srt");
    EXPECT_EQ(spy.count(), 0);
    model.setLastExportFormat(ExportFormat::pdf);
    EXPECT_EQ(defaults.string("lastExportFormat"), "pdf");
    EXPECT_EQ(spy.count(), 1);
}

// Whitespace-only or absent notes give the localized default line. Other notes are trimmed at both
// ends and keep their inner blank line and dashes.
TEST_F(AppModelStateTest, RefreshUpdateMirrorsTheCoordinator) {
    AppModel& model = this->model();
    const struct {
        std::optional<std::string> notes;
        InterfaceLanguage language;
        std::string summary;
    } cases[] = {
        {"  \n ", InterfaceLanguage::russian, "уже доступна."},
        {"  \n ", InterfaceLanguage::english, "is available."},
        {std::nullopt, InterfaceLanguage::english, "is available."},
        {"\n Исправления:\n- быстрее\n\n- тише \n", InterfaceLanguage::russian, "Исправления:\n- быстрее\n\n- тише"},
    };
    for (const auto& entry : cases) {
        localizer.setLanguage(entry.language);
        // The version and notes are what the pending update should reflect; the second field is
        // only filled with 64 'a' characters.
        offeredUpdate = UpdateManifest{"2.0.0", std::string(64, 'a'), entry.notes};
        model.refreshUpdate();
        EXPECT_EQ(model.pendingUpdate(), (PendingUpdate{"2.0.0", entry.summary}));
    }
    // With an install running and nothing offered, refresh clears the pending update and reports
    // installing.
    installing = true;
    offeredUpdate.reset();
    model.refreshUpdate();
    EXPECT_EQ(model.pendingUpdate(), std::nullopt);
    EXPECT_TRUE(model.isInstallingUpdate());
}

// The record is one hour before the fixture's `now`, which the expectations place at 09:00 on that
// day. Advancing `now` a day turns the same record into "Yesterday".
TEST_F(AppModelStateTest, TheDateLineFollowsTheModelsClockAndLanguage) {
    const TranscriptRecord record = recordNamed("a.m4a", RecordOrigin::local, "Текст.", now - std::chrono::hours(1));
    EXPECT_EQ(model().dateText(record), "Сегодня, 09:00");
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(model().dateText(record), "Today, 09:00");
    now += std::chrono::hours(24);
    EXPECT_EQ(model().dateText(record), "Yesterday, 09:00");
}

TEST_F(AppModelStateTest, AFailedLibraryReadLeavesNoRecords) {
    storeAndReload({recordNamed("a.m4a"), recordNamed("b.m4a")});
    ASSERT_EQ(model().records().size(), 2u);
    // The library folder becomes a plain file: the store cannot list it.
    std::filesystem::remove_all(folder / "Transcripts");
    testing::writeFile(folder / "Transcripts", "not a folder");
    QSignalSpy spy(&model(), &AppModel::recordsChanged);
    reloadAndWait();
    EXPECT_TRUE(model().records().empty());
    // The failed reload empties the list and signals once.
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(AppModelStateTest, AReadThatEndsLateNeitherReplacesALaterListNorRunsItsCallbackAfterIt) {
    // The first read blocks until the second has finished, so both must run on workers at once.
    if (platform::TaskPool::shared().workerCount() < 2) GTEST_SKIP() << "the two reads need two workers";
    // The first read lists the library before a record is saved and ends only
    // after the second, asked for once the record was there, has read it.
    const TranscriptRecord saved = recordNamed("новая.m4a");
    // The promises order the two worker reads against the test thread. The shared future lets the
    // blocked read wait on a release set later.
    std::promise<void> firstStarted, secondRead, releaseFirst;
    std::shared_future<void> firstReleased = releaseFirst.get_future().share();
    // Atomic because the hook runs on two worker threads.
    std::atomic<int> reads{0};
    libraryRead = [&]() -> std::vector<TranscriptRecord> {
        // fetch_add returns the count before the increment, so only the first call takes the
        // blocking branch.
        if (reads.fetch_add(1) == 0) {
            firstStarted.set_value();
            firstReleased.wait();
            return {};
        }
        secondRead.set_value();
        return {saved};
    };
    std::vector<size_t> seen;  // the list's length as each callback finds it
    model().reloadLibrary([&] { seen.push_back(model().records().size()); });
    // The second reload is asked for only after the first read has begun listing.
    firstStarted.get_future().wait();
    model().reloadLibrary([&] { seen.push_back(model().records().size()); });
    secondRead.get_future().wait();
    // The first read is released only after the second has returned the saved record.
    releaseFirst.set_value();
    testing::processEventsUntil([&] { return seen.size() == 2; });
    // Callbacks run in request order: the first sees an empty list and the second sees one record.
    // The final list is the second read's.
    EXPECT_EQ(seen, (std::vector<size_t>{0, 1}));
    ASSERT_EQ(model().records().size(), 1u);
    EXPECT_EQ(model().records()[0].id, saved.id);
}

// Refreshes the model after every change of the post-processing queue, as the
// application's delegate does.
class RefreshOnChange : public PostProcessingObserver {
public:
    // Holds a reference, so the observer must not outlive the model it refreshes.
    explicit RefreshOnChange(AppModel& model) : model_(model) {}
    void postProcessingDidChange(PostProcessingQueue&) override {
        // Counts notifications so a test can tell that a request reached the queue.
        ++changes;
        model_.refreshAfterPostProcessing();
    }
    int changes = 0;

private:
    AppModel& model_;
};

TEST_F(AppModelStateTest, SettledSummaryMarksAreDroppedAndTheOpenRecordIsRefreshed) {
    TranscriptRecord structured = recordNamed("structured.m4a");
    TranscriptRecord flat = recordNamed("flat.m4a");
    const TranscriptRecord vanished = recordNamed("vanished.m4a");
    storeAndReload({structured, flat, vanished});
    model().open(structured);
    // Marks three records as building, including one about to be deleted.
    model().setBuildingSummaries({structured.id, flat.id, vanished.id});

    // The summaries arrive and one record leaves the library.
    structured.transcript.setStructuredSummary(testing::richSummary());
    flat.transcript.setSummary(TranscriptSummary{"Кратко.", {}, {}, {}});
    store.update(structured);
    store.update(flat);
    store.deleteRecord(vanished.id);
    QSignalSpy opened(&model(), &AppModel::openRecordChanged);
    // Both the record that gained a structured summary and the one with a plain summary settle,
    // and the vanished id is dropped too.
    model().refreshAfterPostProcessing();
    // The refreshed open record arrives on a later event-loop turn, so the test waits for its
    // signal.
    testing::processEventsPollingUntil([&] { return opened.count() == 1; });
    EXPECT_TRUE(model().buildingSummaries().empty());
    ASSERT_TRUE(model().openRecord());
    EXPECT_TRUE(model().openRecord()->transcript.structuredSummary());
}

TEST_F(AppModelStateTest, AFailedSummaryJobLetsTheSummaryBeAskedForAgain) {
    // With the language model off, each summary job fails at once, which lets the test see a mark
    // end without a summary.
    settings.setLLMEnabled(false);  // every summary job fails at once: no language model is configured
    const TranscriptRecord record = recordNamed("a.m4a");
    storeAndReload({record});
    // Installed as the queue's observer, so every queue change triggers a refresh, as in the
    // application.
    const auto observer = std::make_shared<RefreshOnChange>(model());
    postProcessing.setObserver(observer);

    // The mark appears at once, before the job runs.
    model().buildSummary(record);
    EXPECT_EQ(model().buildingSummaries(), std::set<platform::UUID>{record.id});
    // The job runs, fails and ends; the refresh after that change drops the mark.
    testing::processEventsPollingUntil([&] { return model().buildingSummaries().empty(); });
    EXPECT_FALSE(postProcessing.current());
    EXPECT_TRUE(postProcessing.jobs().empty());

    const int changesBefore = observer->changes;
    // A failed job must not block a new request: the mark returns and the queue sees another
    // change.
    model().buildSummary(record);
    EXPECT_EQ(model().buildingSummaries(), std::set<platform::UUID>{record.id});
    EXPECT_GT(observer->changes, changesBefore) << "the second request reached the queue";
    testing::processEventsPollingUntil([&] { return model().buildingSummaries().empty(); });
}

}  // namespace
}  // namespace lorvane
