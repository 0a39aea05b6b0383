/*
 * Tests the tray panel: where panelPlacement puts it, how MenuBarPanel closes on Escape, on losing
 * activation after a delay and on the tray toggle, and how it hands drags to a PanelDropTarget.
 * The fixture wraps a MenuPanelView in a MenuBarPanel with a 300 ms close delay. It keeps a second
 * plain window that takes activation away from the panel, and it sends synthetic drag events that
 * all carry one QMimeData holding two file URLs. RecordingTarget logs each drag callback in order
 * and answers with a fixed action. The last test checks that the panel paints its own paper colour
 * under a dark application palette.
 */
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/MenuPanelModel.h"
#include "Lorvane/UI/MenuBar/MenuBarPanel.h"
#include "Lorvane/UI/MenuBar/MenuPanelView.h"
#include "Support/EventWait.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPalette>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;

TEST(PanelPlacement, KeepsThePanelInsideTheAvailableArea) {
    // A 1280×800 screen under a 24-px top bar.
    const QRect available(0, 24, 1280, 776);
    const QSize panel(340, 300);
    // The anchor at x 600, 24 wide, is centred at 612, and 612 − 170 = 442; the top is the
    // anchor's bottom at 24 plus a 6 px gap, giving 30. Near an edge the frame is kept 6 px inside
    // it (1280 − 6 − 340 = 934 on the right, 6 on the left). A panel that does not fit below opens
    // above with the same gap (770 − 6 − 300 = 464), but no higher than 30, where 500 − 6 − 600
    // would be −106. A panel taller than the whole area ends 6 px above its bottom edge instead.
    const struct {
        const char* name;
        QRect anchor;
        QSize size;
        QRect frame;
    } cases[] = {
        {"centred under the icon", QRect(600, 0, 24, 24), panel, QRect(442, 30, 340, 300)},
        {"near the right end", QRect(1250, 0, 24, 24), panel, QRect(1280 - 6 - 340, 30, 340, 300)},
        {"near the left end", QRect(4, 0, 24, 24), panel, QRect(6, 30, 340, 300)},
        {"taller than the space below", QRect(600, 0, 24, 24), QSize(340, 900), QRect(442, 800 - 6 - 900, 340, 900)},
        {"a bottom panel opens above", QRect(600, 770, 24, 24), panel, QRect(442, 770 - 6 - 300, 340, 300)},
        {"above, but never past the top", QRect(600, 500, 1, 1), QSize(340, 600), QRect(430, 30, 340, 600)},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(panelPlacement(entry.anchor, entry.size, available), entry.frame) << entry.name;
}

// A drop target that records what reached it and answers as told.
class RecordingTarget : public PanelDropTarget {
public:
    explicit RecordingTarget(Qt::DropAction answer) : answer_(answer) {}
    Qt::DropAction dragEntered(const QMimeData& data) override {
        events.push_back("enter");
        // Keeps the URLs seen on enter, so the test can check that the panel passes the drag's
        // data through unchanged.
        urls = data.urls();
        return answer_;
    }
    Qt::DropAction dragMoved(const QMimeData&) override {
        events.push_back("move");
        return answer_;
    }
    void dragLeft() override { events.push_back("leave"); }
    bool dropped(const QMimeData& data) override {
        events.push_back("drop");
        droppedURLs = data.urls();
        // A drop counts as taken unless the target was told to ignore it.
        return answer_ != Qt::IgnoreAction;
    }

    std::vector<std::string> events;
    QList<QUrl> urls;
    QList<QUrl> droppedURLs;

private:
    Qt::DropAction answer_;
};

class MenuBarPanelTest : public ::testing::Test {
protected:
    // Close delay given to the panel; the tests wait 100 ms to stay under it and 400 ms or more to
    // pass it.
    static constexpr auto delay = 300ms;

    // The model and the view both use the shared Localizer.
    MenuBarPanelTest() : model(Localizer::shared()) {
        panel = std::make_unique<MenuBarPanel>(new MenuPanelView(model, Localizer::shared()), delay);
    }

    void showActive() {
        panel->showUnder(QRect(600, 0, 24, 24));
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    }
    // A click in another window of ours: it takes the activation from the panel.
    void activateOther() {
        if (!other.isVisible()) {
            other.setGeometry(20, 400, 200, 100);
            other.show();
        }
        other.activateWindow();
        // Activation arrives asynchronously from the platform, so this polls until the panel
        // reports it is no longer active.
        testing::processEventsPollingUntil([&] { return !panel->isActiveWindow(); });
    }
    void activatePanel() {
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    }
    void drag(QEvent::Type type) {
        const QPoint point(100, 40);
        switch (type) {
            case QEvent::DragEnter: {
                // The event only points at files; it is a fixture member, so it outlives the
                // synchronous sendEvent.
                QDragEnterEvent event(point, Qt::CopyAction, &files, Qt::LeftButton, {});
                QCoreApplication::sendEvent(panel.get(), &event);
                break;
            }
            case QEvent::DragMove: {
                QDragMoveEvent event(point, Qt::CopyAction, &files, Qt::LeftButton, {});
                QCoreApplication::sendEvent(panel.get(), &event);
                break;
            }
            case QEvent::DragLeave: {
                QDragLeaveEvent event;
                QCoreApplication::sendEvent(panel.get(), &event);
                break;
            }
            // Any other type, in these tests QEvent::Drop, sends a drop.
            default: {
                QDropEvent event(point, Qt::CopyAction, &files, Qt::LeftButton, {});
                QCoreApplication::sendEvent(panel.get(), &event);
                break;
            }
        }
    }
    void SetUp() override {
        // Two local files, one with a space in its name; each drag test compares what the target
        // receives with these URLs.
        files.setUrls({QUrl::fromLocalFile("/home/user/talk one.m4a"), QUrl::fromLocalFile("/home/user/b.wav")});
    }

    MenuPanelModel model;
    std::unique_ptr<MenuBarPanel> panel;
    QWidget other;
    QMimeData files;
};

TEST_F(MenuBarPanelTest, EscapeClosesAndIsSwallowed) {
    showActive();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->width(), 340);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(panel.get(), &escape);
    // The panel accepts the key, so Escape goes no further than the panel.
    EXPECT_TRUE(escape.isAccepted());
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(MenuBarPanelTest, LosingActivationClosesAfterTheDelayUnlessActivatedAgain) {
    showActive();
    activateOther();
    QTest::qWait(100);
    EXPECT_TRUE(panel->isVisible());
    // Reactivating within the delay cancels the pending close: 400 ms later, past the 300 ms
    // delay, the panel is still shown.
    activatePanel();
    QTest::qWait(400);
    EXPECT_TRUE(panel->isVisible());

    activateOther();
    QTest::qWait(100);
    EXPECT_TRUE(panel->isVisible());
    // After losing activation again, the panel closes with no further input.
    testing::processEventsPollingUntil([&] { return !panel->isVisible(); });
}

TEST_F(MenuBarPanelTest, TheTrayToggleClosesOnceAndShowingTwiceKeepsOneTimer) {
    showActive();
    panel->showUnder(QRect(600, 0, 24, 24));
    // Only direct children are counted, so timers inside the view are left out; a second show
    // while visible must not add a second close timer.
    EXPECT_EQ(panel->findChildren<QTimer*>(Qt::FindDirectChildrenOnly).size(), 1);

    // The click on the tray icon deactivates the panel first, then toggles it.
    activateOther();
    // The toggle finds a panel that has just lost activation and has a close pending; it must
    // close at once and clear the pending close, so nothing is left to fire later.
    panel->toggle(QRect(600, 0, 24, 24));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->isClosePending());
    QTest::qWait(500);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(MenuBarPanelTest, ADragStartedOutsideCanBeDroppedAndThePanelClosesOneDelayLater) {
    RecordingTarget target(Qt::CopyAction);
    panel->setDropTarget(&target);
    showActive();
    // The press in the file manager that starts the drag.
    activateOther();
    QTest::qWait(100);
    drag(QEvent::DragEnter);
    // Moves arrive every 100 ms over 400 ms, longer than the 300 ms delay, yet the panel stays
    // open while the drag is over it.
    for (int step = 0; step < 4; ++step) {
        QTest::qWait(100);
        drag(QEvent::DragMove);
    }
    EXPECT_TRUE(panel->isVisible());
    drag(QEvent::Drop);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(target.events, (std::vector<std::string>{"enter", "move", "move", "move", "move", "drop"}));
    EXPECT_EQ(target.urls, files.urls());
    EXPECT_EQ(target.droppedURLs, files.urls());

    // After the drop the delay starts again: at 150 ms the panel is still shown, and it closes
    // later without further input.
    QTest::qWait(150);
    EXPECT_TRUE(panel->isVisible());
    testing::processEventsPollingUntil([&] { return !panel->isVisible(); });
}

TEST_F(MenuBarPanelTest, ADragThatLeavesLetsThePanelCloseWhetherTakenOrRefused) {
    for (Qt::DropAction answer : {Qt::CopyAction, Qt::IgnoreAction}) {
        SCOPED_TRACE(answer);
        RecordingTarget target(answer);
        panel->setDropTarget(&target);
        showActive();
        activateOther();
        drag(QEvent::DragEnter);
        // Waits past the delay while the drag is inside; the next move must still find the panel
        // open.
        QTest::qWait(400);
        drag(QEvent::DragMove);
        EXPECT_TRUE(panel->isVisible());
        // After the drag leaves, the normal close delay applies whether the target accepted or
        // refused.
        drag(QEvent::DragLeave);
        EXPECT_EQ(target.events, (std::vector<std::string>{"enter", "move", "leave"}));
        QTest::qWait(100);
        EXPECT_TRUE(panel->isVisible());
        testing::processEventsPollingUntil([&] { return !panel->isVisible(); });
        // Detaches the target before it goes out of scope at the end of the iteration.
        panel->setDropTarget(nullptr);
    }
}

TEST_F(MenuBarPanelTest, TheDefaultTargetRefusesEveryDrop) {
    showActive();
    QDragMoveEvent move(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, {});
    QCoreApplication::sendEvent(panel.get(), &move);
    // With no target set, the move is not accepted, so the drag source sees a refusal.
    EXPECT_FALSE(move.isAccepted());
}

TEST_F(MenuBarPanelTest, DrawsLightUnderADarkDesktopTheme) {
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    // Darkens the palette roles a widget would normally paint its background with.
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        dark.setColor(role, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    QApplication::setPalette(dark);
    showActive();
    const QImage image = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The palette is process-wide, so it is restored as soon as the image is captured and later
    // tests do not inherit it.
    QApplication::setPalette(light);
    EXPECT_EQ(QColor(image.pixel(20, image.height() / 2)), MP::paper);
    EXPECT_EQ(QColor(image.pixel(image.width() - 20, 5)), MP::paper);
}

}  // namespace
}  // namespace lorvane
