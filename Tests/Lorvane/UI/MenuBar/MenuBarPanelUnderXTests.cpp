// The panel on a real X server: run by its own CTest case under Xvfb with the
// xcb platform; skipped on the offscreen platform of the suite's other runs.
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/MenuPanelModel.h"
#include "Lorvane/UI/MenuBar/MenuBarPanel.h"
#include "Lorvane/UI/MenuBar/MenuPanelView.h"
#include "Support/EventWait.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;

// Another window of ours, which records the keys that reach it.
class KeyRecorder : public QWidget {
public:
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

bool xdotool(const QStringList& arguments) { return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0; }

bool clickAt(const QPoint& global) {
    return xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click", "1"});
}

class MenuBarPanelUnderX : public ::testing::Test {
protected:
    static constexpr auto delay = 600ms;

    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            // The X server's own run says so; a run without one skips.
            if (qEnvironmentVariableIsSet("LORVANE_PANEL_UNDER_X")) FAIL() << "not on the xcb platform";
            GTEST_SKIP() << "needs an X server";
        }
        model = std::make_unique<MenuPanelModel>(Localizer::shared());
        panel = std::make_unique<MenuBarPanel>(new MenuPanelView(*model, Localizer::shared()), delay);
        other.setGeometry(20, 400, 300, 200);
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    }

    void showPanel() {
        panel->showUnder(QRect(600, 0, 24, 24));
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    }

    std::unique_ptr<MenuPanelModel> model;
    std::unique_ptr<MenuBarPanel> panel;
    KeyRecorder other;
};

TEST_F(MenuBarPanelUnderX, EscapeClosesThePanelAndReachesNoOtherWindow) {
    showPanel();
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    testing::processEventsPollingUntil([&] { return !panel->isVisible(); });
    QTest::qWait(200);
    EXPECT_TRUE(other.keys.empty());
}

TEST_F(MenuBarPanelUnderX, AClickInsideKeepsItOpenAndAClickElsewhereClosesItAfterTheDelay) {
    showPanel();
    ASSERT_TRUE(clickAt(panel->mapToGlobal(QPoint(panel->width() / 2, 20))));
    QTest::qWait(1500);
    EXPECT_TRUE(panel->isVisible());

    ASSERT_TRUE(clickAt(other.mapToGlobal(QPoint(100, 100))));
    testing::processEventsPollingUntil([&] { return panel->isClosePending() || !panel->isVisible(); });
    EXPECT_TRUE(panel->isVisible()) << "closed before the delay";
    testing::processEventsPollingUntil([&] { return !panel->isVisible(); });
}

}  // namespace
}  // namespace lorvane
