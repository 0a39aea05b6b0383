/*
 * Tests for the sidebar view over the app model fixture. They cover localized captions and row
 * titles, the trailing count and badge, the close-then-choose order of a click, and the drawn
 * layout checked pixel by pixel. sidebar() builds the view once at 216 by 660 and waits until it
 * is exposed. Tests that set model state first, as the colour test does with setSidebarItem, see
 * that state when the view is built. enqueue adds a queue item and sets its state, but the model
 * sees it only after refreshQueue.
 */
#include "../Widgets/PixelChecks.h"
#include "Lorvane/App/Model/AppModelFixture.h"
#include "Lorvane/UI/Sidebar/SidebarCaption.h"
#include "Lorvane/UI/Sidebar/SidebarRow.h"
#include "Lorvane/UI/Sidebar/SidebarView.h"
#include "Lorvane/UI/Widgets/LP.h"

#include <QTest>
#include <memory>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::near;
using testing::recordNamed;

class SidebarViewTest : public testing::AppModelTest {
protected:
    // The view goes first, while the model and localizer it was built with still exist.
    ~SidebarViewTest() override { sidebar_.reset(); }

    SidebarView& sidebar() {
        if (!sidebar_) {
            sidebar_ = std::make_unique<SidebarView>(model(), localizer);
            sidebar_->resize(216, 660);
            sidebar_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(sidebar_.get()));
        }
        return *sidebar_;
    }
    SidebarRow* row(SidebarItem item) { return sidebar().row(item); }
    // Captions come first, then row titles in a fixed item order, matching the vectors the tests
    // expect.
    std::vector<std::string> texts() {
        std::vector<std::string> result;
        for (SidebarCaption* caption : sidebar().captions()) result.push_back(caption->text().toStdString());
        for (SidebarItem item : {SidebarItem::all, SidebarItem::inProgress, SidebarItem::files, SidebarItem::telegram,
                                 SidebarItem::settings})
            result.push_back(row(item)->title().toStdString());
        return result;
    }
    // The new item is the last in the queue, so its id is taken from the back to set its state.
    void enqueue(const std::string& path, const QueueItemState& state) {
        queue->add({path});
        queue->update(queue->items().back().id, state);
    }

    std::unique_ptr<SidebarView> sidebar_;
};

TEST_F(SidebarViewTest, CaptionsAndTitlesFollowTheInterfaceLanguageAtOnce) {
    EXPECT_EQ(texts(), (std::vector<std::string>{"БИБЛИОТЕКА", "ИСТОЧНИКИ", "Все записи", "В работе", "Файлы",
                                                 "Telegram", "Настройки"}));
    const QImage russian = sidebar().grab().toImage();
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(texts(), (std::vector<std::string>{"LIBRARY", "SOURCES", "All recordings", "In progress", "Files",
                                                 "Telegram", "Settings"}));
    // The grabbed image must differ as well, so the view repaints and does not only change its
    // strings.
    EXPECT_NE(sidebar().grab().toImage(), russian);
}

TEST_F(SidebarViewTest, TheRecordCountIsAlwaysShownAndTheBadgeCountsOnlyRowsAtWork) {
    // All recordings shows a count even at zero. In progress shows nothing while no item is at
    // work.
    EXPECT_EQ(row(SidebarItem::all)->trailing(), SidebarTrailing::count(0));
    EXPECT_EQ(row(SidebarItem::inProgress)->trailing(), SidebarTrailing::none());

    // A failed item does not count as at work, so there is still no badge.
    enqueue("/in/broken.m4a", QueueItemState::failed("Файл повреждён"));
    model().refreshQueue();
    EXPECT_EQ(row(SidebarItem::inProgress)->trailing(), SidebarTrailing::none());

    enqueue("/in/waiting.m4a", QueueItemState::waiting());
    model().refreshQueue();
    // Waiting and running items both count: one gives a badge of 1, both give 2.
    EXPECT_EQ(row(SidebarItem::inProgress)->trailing(), SidebarTrailing::badge(1));
    enqueue("/in/running.m4a", QueueItemState::running(PipelineStage::transcribing, 0.3));
    model().refreshQueue();
    EXPECT_EQ(row(SidebarItem::inProgress)->trailing(), SidebarTrailing::badge(2));

    // Storing three records moves the count to 3. The other rows never show a trailing mark.
    storeAndReload({recordNamed("a.m4a"), recordNamed("b.m4a"), recordNamed("c.m4a")});
    EXPECT_EQ(row(SidebarItem::all)->trailing(), SidebarTrailing::count(3));
    for (SidebarItem item : {SidebarItem::files, SidebarItem::telegram, SidebarItem::settings})
        EXPECT_EQ(row(item)->trailing(), SidebarTrailing::none());

    // The badge: white figures on an accent capsule at the row's right end.
    const QRect badgeArea = row(SidebarItem::inProgress)->geometry().adjusted(140, 0, -9, 0);
    const QImage image = sidebar().grab().toImage();
    EXPECT_TRUE(near(testing::strongestPixel(image, badgeArea, LP::C::sidebar), Qt::white) ||
                near(testing::strongestPixel(image, badgeArea, LP::C::sidebar), LP::C::accent));
    // 3 px in from the trimmed right edge, at mid height, lies on the capsule itself.
    EXPECT_TRUE(near(image.pixelColor(badgeArea.right() - 3, badgeArea.center().y()), LP::C::accent));
}

TEST_F(SidebarViewTest, AClickClosesTheOpenRecordAndThenChoosesThePlace) {
    const TranscriptRecord record = recordNamed("open.m4a");
    storeAndReload({record});
    model().open(record);
    ASSERT_TRUE(model().openRecord());

    // The chosen place clicked again still closes the record.
    std::vector<std::string> order;
    // The two signals are recorded in order, to prove the record is closed before the place
    // changes.
    QObject::connect(&model(), &AppModel::openRecordChanged, [&] { order.push_back("close"); });
    QObject::connect(&model(), &AppModel::sidebarItemChanged, [&] { order.push_back("item"); });
    QTest::mouseClick(row(SidebarItem::all), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(model().openRecord());
    EXPECT_EQ(model().sidebarItem(), SidebarItem::all);

    model().open(record);
    order.clear();
    // Anywhere in the padded row, its far right corner included.
    SidebarRow* settingsRow = row(SidebarItem::settings);
    // The bottom-right pixel, width − 1 and height − 1, still counts as a click on the row.
    QTest::mouseClick(settingsRow, Qt::LeftButton, {}, QPoint(settingsRow->width() - 1, settingsRow->height() - 1));
    EXPECT_FALSE(model().openRecord());
    EXPECT_EQ(model().sidebarItem(), SidebarItem::settings);
    EXPECT_EQ(order, (std::vector<std::string>{"close", "item"}));
    // Only the clicked row is selected. Every other row reports not selected.
    for (SidebarItem item : {SidebarItem::all, SidebarItem::inProgress, SidebarItem::files, SidebarItem::telegram})
        EXPECT_FALSE(row(item)->isSelected());
    EXPECT_TRUE(settingsRow->isSelected());
}

TEST_F(SidebarViewTest, ColumnRowsAndFootAreDrawnInTheirColours) {
    model().setSidebarItem(SidebarItem::files);
    SidebarView& view = sidebar();
    EXPECT_EQ(view.width(), 216);
    const QImage image = view.grab().toImage();
    EXPECT_TRUE(near(image.pixelColor(100, 5), LP::C::sidebar));
    // In a 216-wide view, column 215 is the edge line from top to bottom, and column 214 is
    // already the sidebar fill.
    for (int y : {0, 300, 659}) EXPECT_TRUE(near(image.pixelColor(215, y), LP::C::edgeStrong)) << y;
    EXPECT_TRUE(near(image.pixelColor(214, 300), LP::C::sidebar));

    // The chosen row is filled, the others are clear; the title sits at the left.
    const QRect files = row(SidebarItem::files)->geometry();
    const QRect all = row(SidebarItem::all)->geometry();
    // Rows are inset 10 px and are 196 wide, so 10 + 196 + 10 = 216 leaves equal margins.
    EXPECT_EQ(files.left(), 10);
    EXPECT_EQ(files.width(), 196);
    EXPECT_TRUE(near(image.pixelColor(files.right() - 4, files.center().y()), LP::C::sidebarPick));
    EXPECT_TRUE(near(image.pixelColor(all.right() - 4, all.top() + 2), LP::C::sidebar));
    // Between 38 px from the left and 100 from the right, the title's strongest pixel is nearer
    // the ink than the pick fill.
    EXPECT_TRUE(testing::nearerTo(testing::strongestPixel(image, files.adjusted(38, 0, -100, 0), LP::C::sidebarPick),
                                  LP::C::ink, LP::C::sidebarPick));

    // The settings row stands at the foot, 10 above the bottom, under a line.
    const QRect settingsRow = row(SidebarItem::settings)->geometry();
    // bottom() is inclusive, so 660 − 10 − 1 = 649 leaves exactly 10 px below the row.
    EXPECT_EQ(settingsRow.bottom(), 660 - 10 - 1);
    // The line sits 11 px above the row's top, and one pixel higher is plain fill, so the line is
    // 1 px thick there.
    EXPECT_TRUE(near(image.pixelColor(100, settingsRow.top() - 11), LP::C::edgeStrong));
    EXPECT_TRUE(near(image.pixelColor(100, settingsRow.top() - 12), LP::C::sidebar));
    // The first row starts at least 52 px down, leaving room above it.
    EXPECT_GE(row(SidebarItem::all)->geometry().top(), 52);
}

}  // namespace
}  // namespace lorvane
