/*
 * Drives a real, shown LibraryScreen built over the AppModel test fixture and checks what the user
 * sees and which callbacks fire. The fixture builds the screen lazily on the first call to
 * screen(). Its services record deletes and update choices into counters and the choices vector,
 * so a test can seed the store or the queue before or after the screen exists. Tests act through
 * the model (setSearch, setSelection, setPendingUpdate, refreshQueue) or through Qt input, then
 * compare widget text, row identity, pixels grabbed from the window and animation state. The
 * pluralised selection count is also checked on its own, as a plain function.
 */
#include "../Widgets/PixelChecks.h"
#include "Lorvane/App/Model/AppModelFixture.h"
#include "Lorvane/App/Model/ProcessingQueueBridge.h"
#include "Lorvane/UI/Library/LibraryEmptyState.h"
#include "Lorvane/UI/Library/LibraryList.h"
#include "Lorvane/UI/Library/LibraryScreen.h"
#include "Lorvane/UI/Library/LibraryToolbar.h"
#include "Lorvane/UI/Library/ReadyRow.h"
#include "Lorvane/UI/Library/SearchField.h"
#include "Lorvane/UI/Library/SlidingStrip.h"
#include "Lorvane/UI/Library/UpdateBanner.h"
#include "Lorvane/UI/Library/WorkingRow.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "LorvaneCore/Pipeline/PipelineStage.h"
#include "Support/EventWait.h"

#include <QAbstractButton>
#include <QAction>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <atomic>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::near;
using testing::recordNamed;

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
public:
    // Installs the filter and starts or resets the widget's count at zero, so calling it again for
    // the same widget also clears its count.
    void watch(QWidget* widget) {
        widget->installEventFilter(this);
        counts[widget] = 0;
    }
    std::map<QObject*, int> counts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returning false lets the paint through to the widget, so counting never changes what is
        // drawn.
        if (event->type() == QEvent::Paint) ++counts[watched];
        return false;
    }
};

class LibraryScreenTest : public testing::AppModelTest {
protected:
    // The screen is destroyed first, while the model it was built on still exists. The static
    // cancel handler is then cleared so nothing from this test reaches a later one.
    ~LibraryScreenTest() override {
        screen_.reset();
        ProcessingQueueBridge::cancelAllHandler = nullptr;
    }

    // Built on first use at 784x660 and shown, then waited on until exposed, so visibility checks
    // and grabs see real layout. Later calls return the same screen, so whatever was stored before
    // the first call is in its first build.
    LibraryScreen& screen() {
        if (!screen_) {
            LibraryScreenServices services{
                [this](const platform::UUID& id) {
                    // Counted before the throw, so a failed attempt still counts; the delete test
                    // expects 2 after one success and one failure.
                    ++deletes;
                    // With the flag set, the record stays in the store, as a delete that fails
                    // would leave it.
                    if (deleterThrows) throw std::runtime_error("read-only");
                    store.deleteRecord(id);
                },
                [this] { choices.push_back("later"); },
                [this](const std::string& version) { choices.push_back("skip " + version); }};
            screen_ = std::make_unique<LibraryScreen>(model(), localizer, std::move(services));
            screen_->resize(784, 660);
            screen_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(screen_.get()));
        }
        return *screen_;
    }
    platform::UUID enqueue(const std::string& path, const QueueItemState& state) {
        queue->add({path});
        // Takes the last item's id, which relies on add placing the new item at the end of
        // items().
        const platform::UUID id = queue->items().back().id;
        queue->update(id, state);
        return id;
    }
    // The list widget's own order of entries, which the tests compare with modelIds() to show the
    // list follows the model.
    std::vector<std::string> listIds() {
        std::vector<std::string> ids;
        for (const auto& entry : screen().list()->entries()) ids.push_back(entry.id);
        return ids;
    }
    std::vector<std::string> modelIds() {
        std::vector<std::string> ids;
        for (const LibraryRow& row : model().visibleRows()) ids.push_back(row.id());
        return ids;
    }
    // Derives the key the same way the model builds ready rows, so tests can find a row without
    // knowing the key's format.
    std::string rowId(const TranscriptRecord& record) { return LibraryRow::ready(record).id(); }
    ReadyRow* readyRow(const TranscriptRecord& record) {
        // The cast assumes the key belongs to a ready row, which holds for keys made by rowId from
        // a record.
        return static_cast<ReadyRow*>(screen().list()->rowWidget(rowId(record)));
    }
    // Builds the row's context menu without showing it and triggers one action by position, where
    // the separator also takes a position. In the order the ReadyRow tests check (open, toggle,
    // export, separator, delete), 2 is export and 4 is delete.
    void triggerMenu(ReadyRow* row, int index) {
        std::unique_ptr<QMenu> menu(row->makeContextMenu(nullptr));
        menu->actions()[index]->trigger();
    }
    // Runs the event loop until the condition holds; needed wherever a delete, reload or animation
    // completes only through later events.
    bool waitFor(const std::function<bool()>& condition) { return testing::processEventsPollingUntil(condition); }
    QImage grab() { return screen().grab().toImage(); }

    std::unique_ptr<LibraryScreen> screen_;
    std::atomic<int> deletes{0};
    std::atomic<bool> deleterThrows{false};
    std::vector<std::string> choices;
};

// Russian agreement goes by the last digits: 1 and 21 take "Отмечена … запись", 2 and 22 take
// "записи", and 5, 11 and 12 take "записей", with 11 and 12 covering the teens that break the
// last-digit rule. English is singular only for 1.
TEST(SelectionCountText, AgreesWithItsNumber) {
    const struct {
        int64_t count;
        std::string russian;
        std::string english;
    } cases[] = {
        {1, "Отмечена 1 запись", "1 recording selected"},      {21, "Отмечена 21 запись", "21 recordings selected"},
        {2, "Отмечено 2 записи", "2 recordings selected"},     {22, "Отмечено 22 записи", "22 recordings selected"},
        {5, "Отмечено 5 записей", "5 recordings selected"},    {11, "Отмечено 11 записей", "11 recordings selected"},
        {12, "Отмечено 12 записей", "12 recordings selected"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selectionCountText(c.count, InterfaceLanguage::russian), c.russian);
        EXPECT_EQ(selectionCountText(c.count, InterfaceLanguage::english), c.english);
    }
}

// Besides the fixed toolbar sizes and texts, the grabbed window must show warm paper at the top,
// the toolbar's edge on its last pixel row (y 51 of 52) and plain paper far below.
TEST_F(LibraryScreenTest, ToolbarShowsTitleSearchAndPickButton) {
    storeAndReload({recordNamed("a.m4a")});
    LibraryToolbar* toolbar = screen().toolbar();
    EXPECT_EQ(toolbar->title()->text().toStdString(), model().listTitle());
    EXPECT_EQ(toolbar->title()->font().pixelSize(), LP::font(14.5, LP::Weight::semibold).pixelSize());
    EXPECT_EQ(toolbar->search()->size(), QSize(190, 26));
    EXPECT_EQ(toolbar->search()->lineEdit()->placeholderText(), "Поиск");
    EXPECT_EQ(toolbar->pickFiles()->text(), "Выбрать файлы…");
    EXPECT_EQ(toolbar->height(), 52);
    const QImage image = grab();
    EXPECT_TRUE(near(image.pixelColor(300, 4), LP::C::paperWarm));
    EXPECT_TRUE(near(image.pixelColor(300, 51), LP::C::edgeToolbar));
    EXPECT_TRUE(near(image.pixelColor(300, 640), LP::C::paper));
}

// A selection swaps search and the pick button for the count and its actions. The count is of
// selected ids, so the unknown third id makes it 3, not 2. The typed search and the list it
// filters stay as they were.
TEST_F(LibraryScreenTest, SelectionBarCountsPickedRecordsAndKeepsTheSearch) {
    const TranscriptRecord first = recordNamed("alpha.m4a");
    const TranscriptRecord second = recordNamed("beta.m4a");
    storeAndReload({first, second});
    screen();
    QTest::keyClicks(screen().toolbar()->search()->lineEdit(), "alpha");
    model().setSelection({first.id, second.id, platform::UUID::random()});  // one no longer in the library
    LibraryToolbar* toolbar = screen().toolbar();
    EXPECT_TRUE(toolbar->isSelectionMode());
    EXPECT_FALSE(toolbar->search()->isVisible());
    EXPECT_FALSE(toolbar->pickFiles()->isVisible());
    EXPECT_EQ(toolbar->count()->text(), "Отмечено 3 записи");
    EXPECT_EQ(toolbar->clearSelection()->text(), "Снять отметки");
    EXPECT_EQ(toolbar->exportSelected()->text(), "Экспортировать…");
    EXPECT_EQ(model().search(), "alpha");
    EXPECT_EQ(listIds(), std::vector<std::string>{rowId(first)});

    // Switching language retitles the toolbar at once, without touching the selection.
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(toolbar->count()->text(), "3 recordings selected");
    EXPECT_EQ(toolbar->clearSelection()->text(), "Clear selection");

    // Clearing the selection through the button empties it in the model and brings the search
    // back.
    QTest::mouseClick(toolbar->clearSelection(), Qt::LeftButton);
    EXPECT_TRUE(model().selection().empty());
    EXPECT_FALSE(toolbar->isSelectionMode());
    EXPECT_TRUE(toolbar->search()->isVisible());
}

// Each keystroke sends the whole text so far, so "ab" yields "a" then "ab". The clear button is
// shown exactly while the text is non-empty, whether it is emptied by the button or by backspace.
TEST_F(LibraryScreenTest, TypingWritesTheSearchAtEveryKeystrokeAndTheClearButtonFollowsTheText) {
    SearchField* search = screen().toolbar()->search();
    std::vector<std::string> seen;
    QObject::connect(&model(), &AppModel::searchChanged, [&] { seen.push_back(model().search()); });
    QTest::keyClicks(search->lineEdit(), "ab");
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "ab"}));
    EXPECT_TRUE(search->clearButton()->isVisible());
    QTest::mouseClick(search->clearButton(), Qt::LeftButton);
    EXPECT_EQ(model().search(), "");
    EXPECT_FALSE(search->clearButton()->isVisible());
    QTest::keyClicks(search->lineEdit(), "x");
    EXPECT_TRUE(search->clearButton()->isVisible());
    QTest::keyClick(search->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(model().search(), "");
    EXPECT_FALSE(search->clearButton()->isVisible());
}

// An empty library with no search shows the welcome with its dashed tile. Any search, even one of
// only spaces, switches to the no-results text, which quotes the typed string verbatim: not
// trimmed, and with markup characters shown as they are.
TEST_F(LibraryScreenTest, EmptyStatesWelcomeOrQuoteTheSearchLiterally) {
    LibraryScreen& view = screen();
    EXPECT_TRUE(view.emptyState()->isVisible());
    EXPECT_FALSE(view.list()->isVisible());
    EXPECT_FALSE(view.emptyState()->isSearching());
    EXPECT_EQ(view.emptyState()->welcomeTitle()->text(), "Пока ни одной расшифровки");
    EXPECT_NE(view.emptyState()->findChild<QWidget*>("dashedTile"), nullptr);

    for (const char* typed : {"   ", "«<b>&»"}) {
        model().setSearch(typed);
        EXPECT_TRUE(view.emptyState()->isSearching());
        EXPECT_EQ(
            view.emptyState()->noResultsText()->text(),
            QString("По запросу «") + typed + "» нет ни одной записи. Ищем по заголовку, имени файла и всему тексту.");
    }
    // The English text is rebuilt from the last search, which is still "«<b>&»" from the loop.
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(view.emptyState()->noResultsText()->text(),
              "Nothing matches “«<b>&»”. The search looks at titles, file names and the full text.");
    EXPECT_EQ(view.emptyState()->noResultsTitle()->text(), "Nothing found");
}

// The first click, before any action is set, must do nothing. The empty-state button and the
// toolbar button (clicked once a record is loaded) then both reach the same action, giving 2.
TEST_F(LibraryScreenTest, PickButtonsCallTheActionOnlyWhenSet) {
    LibraryScreen& view = screen();
    QTest::mouseClick(view.emptyState()->pickFiles(), Qt::LeftButton);  // unset: nothing
    int picks = 0;
    model().setOnPickFiles([&] { ++picks; });
    QTest::mouseClick(view.emptyState()->pickFiles(), Qt::LeftButton);
    storeAndReload({recordNamed("a.m4a")});
    QTest::mouseClick(view.toolbar()->pickFiles(), Qt::LeftButton);
    EXPECT_EQ(picks, 2);
}

// Two queue items and two records give four rows in the model's order. Each row must have a
// divider line directly under it.
TEST_F(LibraryScreenTest, RowsFollowTheModelsOrderEachWithADivider) {
    enqueue("/in/running.m4a", QueueItemState::running(PipelineStage::transcribing, 0.4));
    enqueue("/in/waiting.m4a", QueueItemState::waiting());
    storeAndReload({recordNamed("old.m4a"), recordNamed("new.m4a")});
    model().refreshQueue();
    EXPECT_EQ(listIds(), modelIds());
    EXPECT_EQ(listIds().size(), 4u);
    const QImage image = grab();
    for (const std::string& id : listIds()) {
        QWidget* row = screen().list()->rowWidget(id);
        ASSERT_NE(row, nullptr);
        // A point at y equal to the row's height is the first pixel just below the row, mapped
        // into the screen's coordinates for the grab.
        const QPoint below = row->mapTo(screen_.get(), QPoint(row->width() / 2, row->height()));
        EXPECT_TRUE(near(image.pixelColor(below), LP::C::edgeRow)) << id;
    }
}

// The remove button takes the item out of the queue at once. The list empties only after
// refreshQueue, so the list follows the model, not the click.
TEST_F(LibraryScreenTest, RemoveTakesAFailedItemOutOfTheQueue) {
    const platform::UUID id = enqueue("/in/broken.m4a", QueueItemState::failed("Файл повреждён"));
    model().refreshQueue();
    const std::string rowKey = modelIds().at(0);
    auto* row = screen().list()->rowWidget(rowKey);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row->findChild<QAbstractButton*>("remove"), Qt::LeftButton);
    for (const auto& item : queue->items()) EXPECT_NE(item.id, id);
    model().refreshQueue();
    EXPECT_TRUE(listIds().empty());
}

// Without a pending update there is no banner. With one, the banner sits right under the 52-pixel
// toolbar, showing its fill near the top and its edge on its last row.
TEST_F(LibraryScreenTest, BannerStandsUnderTheToolbarWhileAnUpdateIsOffered) {
    storeAndReload({recordNamed("a.m4a")});
    LibraryScreen& view = screen();
    EXPECT_EQ(view.banner(), nullptr);
    model().setPendingUpdate(PendingUpdate{"1.4.0", "уже доступна."});
    ASSERT_NE(view.banner(), nullptr);
    // Lets the layout settle before the banner's position is mapped.
    QCoreApplication::processEvents();
    EXPECT_EQ(view.banner()->mapTo(&view, QPoint(0, 0)), QPoint(0, 52));
    const QImage image = grab();
    EXPECT_TRUE(near(image.pixelColor(300, 55), LP::C::bannerFill));
    EXPECT_TRUE(near(image.pixelColor(300, 52 + view.banner()->height() - 1), LP::C::bannerEdge));

    // The choices reach the coordinator, then the model asks it again: with no
    // offer left there, the banner goes.
    std::unique_ptr<QMenu> menu(view.banner()->makeContextMenu(nullptr));
    // Index 1 is the skip action, after "later" in the banner's menu.
    menu->actions()[1]->trigger();
    EXPECT_EQ(choices, std::vector<std::string>{"skip 1.4.0"});
    EXPECT_EQ(view.banner(), nullptr);

    model().setPendingUpdate(PendingUpdate{"1.5.0", "уже доступна."});
    // The "later" button records its own choice, and the banner again goes once the model has
    // asked again.
    QTest::mouseClick(view.banner()->findChild<QAbstractButton*>("later"), Qt::LeftButton);
    EXPECT_EQ(choices, (std::vector<std::string>{"skip 1.4.0", "later"}));
    EXPECT_EQ(view.banner(), nullptr);

    // The fixture is given a manifest for the same version as the offer, and a click on install
    // must give exactly one entry in installCompletions.
    offeredUpdate = UpdateManifest{"1.6.0", std::string(64, 'a'), "Notes"};
    model().setPendingUpdate(PendingUpdate{"1.6.0", "Notes"});
    QTest::mouseClick(view.banner()->findChild<QAbstractButton*>("install"), Qt::LeftButton);
    EXPECT_EQ(installCompletions.size(), 1u);
}

// Export from the menu (index 2) uses the model's last export format, here pdf. A Ctrl-click
// toggles the row's selection and paints it rowPicked; a plain click opens the record.
TEST_F(LibraryScreenTest, RowActionsReachTheModel) {
    const TranscriptRecord first = recordNamed("alpha.m4a");
    const TranscriptRecord second = recordNamed("beta.m4a");
    storeAndReload({first, second});
    screen();
    std::vector<std::pair<std::string, ExportFormat>> exports;
    model().setOnExport([&](const TranscriptRecord& record, ExportFormat format) {
        exports.emplace_back(record.transcript.sourceFileName(), format);
    });
    model().setLastExportFormat(ExportFormat::pdf);
    triggerMenu(readyRow(first), 2);
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0], std::make_pair(std::string("alpha.m4a"), ExportFormat::pdf));

    QTest::mouseClick(readyRow(first), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(model().selection(), std::set<platform::UUID>{first.id});
    EXPECT_EQ(readyRow(first)->background(), LP::C::rowPicked);
    QTest::mouseClick(readyRow(second), Qt::LeftButton);
    ASSERT_TRUE(model().openRecord());
    EXPECT_EQ(model().openRecord()->id, second.id);
}

// A delete from the menu runs the services deleter and the model reloads later, so the test polls.
// The deleted id is left in the selection, so the count still reads 1. In the second half the
// deleter throws, yet the model still reloads (recordsChanged fires). The row stays, and two
// attempts are counted in all.
TEST_F(LibraryScreenTest, DeleteRemovesTheFileAndReloadsAndAFailureLeavesTheRow) {
    const TranscriptRecord kept = recordNamed("kept.m4a");
    const TranscriptRecord gone = recordNamed("gone.m4a");
    storeAndReload({kept, gone});
    model().setSelection({gone.id});
    triggerMenu(readyRow(gone), 4);
    // Polls because the reload that drops the record is done through later events.
    ASSERT_TRUE(waitFor([&] { return model().records().size() == 1; }));
    EXPECT_EQ(listIds(), std::vector<std::string>{rowId(kept)});
    EXPECT_EQ(store.all().size(), 1u);
    EXPECT_EQ(screen().toolbar()->count()->text(), "Отмечена 1 запись");  // the selection is left as it was

    deleterThrows = true;
    bool reloaded = false;
    QObject::connect(&model(), &AppModel::recordsChanged, [&] { reloaded = true; });
    triggerMenu(readyRow(kept), 4);
    ASSERT_TRUE(waitFor([&] { return reloaded; }));
    EXPECT_EQ(deletes, 2);
    EXPECT_EQ(listIds(), std::vector<std::string>{rowId(kept)});
}

// The screen is first built after the rows already exist, so they do not animate in. A progress
// change on the running item then keeps every row's widget and starts no animation, and only the
// running row is repainted.
TEST_F(LibraryScreenTest, OnlyLaterRowsSlideInAndAProgressTickRepaintsItsRowAlone) {
    const platform::UUID running =
        enqueue("/in/running.m4a", QueueItemState::running(PipelineStage::transcribing, 0.1));
    enqueue("/in/waiting.m4a", QueueItemState::waiting());
    model().setHasLoaded(true);
    storeAndReload({recordNamed("a.m4a")});
    model().refreshQueue();
    EXPECT_FALSE(screen().list()->isAnimating());

    // A progress tick: the same widgets, no motion, one repaint.
    const std::string runningId = modelIds().at(0);
    PaintCounter counter;
    std::map<std::string, QWidget*> before;
    for (const std::string& id : listIds()) {
        before[id] = screen().list()->rowWidget(id);
        counter.watch(before[id]);
    }
    // Lets the first paints finish before the counts are zeroed, so only paints caused by the
    // progress change are counted.
    QTest::qWait(50);
    for (auto& [widget, count] : counter.counts) count = 0;
    // The progress moves from 0.1 to 0.6 with the same stage, which changes only that row's
    // content.
    queue->update(running, QueueItemState::running(PipelineStage::transcribing, 0.6));
    model().refreshQueue();
    QTest::qWait(50);
    EXPECT_FALSE(screen().list()->isAnimating());
    for (const std::string& id : listIds()) {
        EXPECT_EQ(screen().list()->rowWidget(id), before[id]) << id;
        if (id == runningId) {
            EXPECT_GT(counter.counts[before[id]], 0);
        } else {
            EXPECT_EQ(counter.counts[before[id]], 0) << id;
        }
    }
}

// A failed item placed at index 1 enters a row's height above its place at opacity 0 while the
// record below stays put. When the motion ends it is in place and opaque, and the record has moved
// down by the new row's height plus the 1-pixel divider. Removing it keeps it visible in
// leavingRows at its place until the motion ends, then deletes it.
TEST_F(LibraryScreenTest, RowsThatComeOrGoMoveAtTheirTopEdgeAndFade) {
    enqueue("/in/waiting.m4a", QueueItemState::waiting());
    model().setHasLoaded(true);
    storeAndReload({recordNamed("a.m4a")});
    model().refreshQueue();
    LibraryList* list = screen().list();
    // A row with no opacity effect counts as fully opaque.
    const auto opacity = [](QWidget* row) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(row->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    };

    // A new row starts a row's height above its place, transparent, and the
    // rows below it start where they were.
    QWidget* record = list->rowWidget(modelIds().at(1));
    const int recordTop = record->y();
    const platform::UUID failed = enqueue("/in/broken.m4a", QueueItemState::failed("Файл повреждён"));
    model().refreshQueue();
    ASSERT_TRUE(list->isAnimating());
    QWidget* entering = list->rowWidget(modelIds().at(1));
    ASSERT_NE(entering, nullptr);
    EXPECT_EQ(entering->y(), recordTop - entering->height());
    EXPECT_DOUBLE_EQ(opacity(entering), 0);
    EXPECT_EQ(record->y(), recordTop);
    ASSERT_TRUE(waitFor([&] { return !list->isAnimating(); }));
    EXPECT_EQ(entering->y(), recordTop);
    EXPECT_DOUBLE_EQ(opacity(entering), 1);
    EXPECT_EQ(record->y(), recordTop + entering->height() + 1);

    // A row that goes stays in view on its way up and out, then is deleted.
    queue->remove(failed);
    model().refreshQueue();
    // The leaving row is the same widget that entered, kept alive for its exit motion.
    ASSERT_EQ(list->leavingRows(), std::vector<QWidget*>{entering});
    QPointer<QWidget> leaving(entering);
    EXPECT_TRUE(leaving->isVisible());
    EXPECT_EQ(leaving->y(), recordTop);
    ASSERT_TRUE(waitFor([&] { return !list->isAnimating(); }));
    EXPECT_TRUE(list->leavingRows().empty());
    EXPECT_EQ(record->y(), recordTop);
    // Delivers the pending deferred deletions, so the QPointer can show the leaving row has been
    // destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(leaving.isNull());
}

// Unlike the earlier banner test, hasLoaded is set here, so the strip grows from less than the
// banner's height to its full height. The list then starts at 52 plus that height. When the offer
// is withdrawn the banner pointer is null at once, while the strip shrinks, hides and hands y 52
// back to the list.
TEST_F(LibraryScreenTest, TheBannerComesAndGoesInMotionOnceTheLibraryHasLoaded) {
    storeAndReload({recordNamed("a.m4a")});
    model().setHasLoaded(true);
    LibraryScreen& view = screen();
    model().setPendingUpdate(PendingUpdate{"1.4.0", "уже доступна."});
    ASSERT_NE(view.banner(), nullptr);
    EXPECT_TRUE(view.bannerStrip()->isAnimating());
    EXPECT_LT(view.bannerStrip()->height(), view.banner()->height());
    ASSERT_TRUE(waitFor([&] { return !view.bannerStrip()->isAnimating(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.bannerStrip()->height(), view.banner()->height());
    EXPECT_EQ(view.banner()->mapTo(&view, QPoint(0, 0)), QPoint(0, 52));
    EXPECT_EQ(view.list()->y(), 52 + view.banner()->height());

    model().setPendingUpdate(std::nullopt);
    EXPECT_EQ(view.banner(), nullptr);
    EXPECT_TRUE(view.bannerStrip()->isAnimating());
    ASSERT_TRUE(waitFor([&] { return !view.bannerStrip()->isAnimating(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.bannerStrip()->isVisible());
    EXPECT_EQ(view.list()->y(), 52);
}

}  // namespace
}  // namespace lorvane
