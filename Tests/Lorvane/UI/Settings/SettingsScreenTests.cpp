/*
 * Drives a SettingsScreen built over the shared settings fixture by clicking its tab-strip rows
 * and the General tab's configure button. After each click the tests check the model's chosen tab,
 * which page is current, which row is selected, and that the replaced page is deleted. makeScreen
 * sizes and shows the screen, and settle delivers deferred deletions so that a QPointer to the old
 * page can be checked for null. Other tests switch the localizer's language and expect titles to
 * change in place, or grab the screen to check the title bar, strip and page placement by pixel
 * and geometry.
 */
#include "../Widgets/PixelChecks.h"
#include "Lorvane/UI/Settings/SettingsGeneralTab.h"
#include "Lorvane/UI/Settings/SettingsRecognitionTab.h"
#include "Lorvane/UI/Settings/SettingsScreen.h"
#include "Lorvane/UI/Settings/SettingsTabStrip.h"
#include "Lorvane/UI/Settings/SettingsTelegramTab.h"
#include "Lorvane/UI/Settings/SettingsUpdatesTab.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPSwitchRow.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "SettingsTabsFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

// The colour the layout test expects for the title of a row that is not chosen, compared with
// near() rather than exactly.
const QColor otherTabInk(71, 68, 63);

// Adds screen helpers to SettingsTabsTest, so the screen shares the fixture's model, settings and
// services with the tab tests.
class SettingsScreenTest : public SettingsTabsTest {
protected:
    // The screen at the size the application window gives its detail area.
    std::unique_ptr<SettingsScreen> makeScreen() {
        auto screen = std::make_unique<SettingsScreen>(*model, services());
        // The layout test asserts that the grabbed image is exactly 784 by 660, so these two
        // numbers must change together with it.
        screen->resize(784, 660);
        // Shown so layouts run and the test's mouse clicks land on rows of their real size.
        screen->show();
        return screen;
    }

    static void choose(SettingsScreen& screen, SettingsTab tab) {
        SettingsTabRow* row = screen.tabStrip()->row(tab);
        // Near the row's right end, away from its title: the whole row takes the click.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 3, row->height() / 2));
    }

    // Delivers only the posted DeferredDelete events for every object; the old tab is gone only
    // after this, so each QPointer check on a replaced page must come after a settle.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(SettingsScreenTest, TheChosenTabIsTheModelsAndEachChoiceMakesAFreshTab) {
    auto screen = makeScreen();
    auto* general = qobject_cast<SettingsGeneralTab*>(screen->currentTab());
    ASSERT_NE(general, nullptr);
    EXPECT_TRUE(screen->tabStrip()->row(SettingsTab::general)->isSelected());

    // The shown tab does not follow a change made elsewhere until it is made again.
    settings.setNotifyWhenReady(true);
    EXPECT_FALSE(general->notifySwitch()->isOn());

    // Clicking the chosen row changes nothing.
    QSignalSpy tabChanges(model.get(), &AppModel::settingsTabChanged);
    choose(*screen, SettingsTab::general);
    EXPECT_EQ(tabChanges.count(), 0);
    EXPECT_EQ(screen->currentTab(), general);

    // A QPointer turns null when its widget is deleted, so the test can see the page go without
    // touching freed memory.
    QPointer<QWidget> old(general);
    choose(*screen, SettingsTab::updates);
    EXPECT_EQ(model->settingsTab(), SettingsTab::updates);
    EXPECT_NE(qobject_cast<SettingsUpdatesTab*>(screen->currentTab()), nullptr);
    EXPECT_TRUE(screen->tabStrip()->row(SettingsTab::updates)->isSelected());
    EXPECT_FALSE(screen->tabStrip()->row(SettingsTab::general)->isSelected());
    settle();
    // Deletion waits for settle, so the old page survives the click that replaced it.
    EXPECT_TRUE(old.isNull()) << "the old tab is destroyed";

    choose(*screen, SettingsTab::general);
    general = qobject_cast<SettingsGeneralTab*>(screen->currentTab());
    ASSERT_NE(general, nullptr);
    EXPECT_TRUE(general->notifySwitch()->isOn()) << "a new tab reads the settings afresh";

    // The choice outlives the screen.
    choose(*screen, SettingsTab::telegram);
    EXPECT_NE(qobject_cast<SettingsTelegramTab*>(screen->currentTab()), nullptr);
    choose(*screen, SettingsTab::updates);
    // Destroying the screen and building a new one makes the new screen take its tab from the
    // model, which kept updates.
    screen.reset();
    screen = makeScreen();
    EXPECT_NE(qobject_cast<SettingsUpdatesTab*>(screen->currentTab()), nullptr);
    EXPECT_TRUE(screen->tabStrip()->row(SettingsTab::updates)->isSelected());
}

TEST_F(SettingsScreenTest, ConfigureFromTheGeneralTabShowsTheRecognitionTab) {
    auto screen = makeScreen();
    auto* general = qobject_cast<SettingsGeneralTab*>(screen->currentTab());
    ASSERT_NE(general, nullptr);
    QPointer<QWidget> old(general);
    // The click replaces the tab that holds the button; the tab goes once the click is over.
    QTest::mouseClick(general->configureButton(), Qt::LeftButton);
    EXPECT_EQ(model->settingsTab(), SettingsTab::recognition);
    EXPECT_TRUE(screen->tabStrip()->row(SettingsTab::recognition)->isSelected());
    EXPECT_NE(qobject_cast<SettingsRecognitionTab*>(screen->currentTab()), nullptr);
    settle();
    EXPECT_TRUE(old.isNull());
}

TEST_F(SettingsScreenTest, ALanguageSwitchRetitlesTheWholeScreenAtOnce) {
    auto screen = makeScreen();
    // Collects the screen title and then each row title in allSettingsTabs order, so the expected
    // lists run screen, general, recognition, telegram, updates.
    const auto titles = [&] {
        QStringList texts{screen->title()->text()};
        for (SettingsTab tab : allSettingsTabs) texts << screen->tabStrip()->row(tab)->title();
        return texts;
    };
    EXPECT_EQ(titles(), QStringList({"Настройки", "Основные", "Распознавание", "Telegram", "Обновления"}));
    auto* general = qobject_cast<SettingsGeneralTab*>(screen->currentTab());
    ASSERT_NE(general, nullptr);
    // The tab was built in Russian; the same widgets must change text without a new tab.
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(titles(), QStringList({"Settings", "General", "Recognition", "Telegram", "Updates"}));
    EXPECT_EQ(general->notifySwitch()->findChild<QLabel*>()->text(), "Notify me when the text is ready");
    EXPECT_EQ(screen->currentTab(), general) << "the tab is kept, only retitled";
}

TEST_F(SettingsScreenTest, TheTitleBarAndTheTabStripHaveTheirSizesAndColours) {
    auto screen = makeScreen();
    // Lets pending layout and paint events run before the screen is grabbed.
    QApplication::processEvents();
    const QImage image = screen->grab().toImage();
    ASSERT_EQ(image.size(), QSize(784, 660));

    // Title bar: 52 high, warm, with its hairline as the last row.
    EXPECT_TRUE(near(image.pixelColor(400, 10), LP::C::paperWarm));
    // Row 51 is the last of the bar and holds the hairline; row 52 is already the content's
    // background.
    EXPECT_TRUE(near(image.pixelColor(400, 51), LP::C::edgeToolbar));
    EXPECT_TRUE(near(image.pixelColor(400, 52), LP::C::paper));
    EXPECT_EQ(screen->title()->parentWidget()->height(), 52);
    EXPECT_EQ(screen->title()->mapTo(screen.get(), QPoint(0, 0)).x(), 18);
    // The pixel strongestPixel picks from the title's area against the warm fill must be ink, so
    // the title was painted there.
    EXPECT_TRUE(near(strongestPixel(image, QRect(18, 10, 100, 32), LP::C::paperWarm), LP::C::ink));

    // Tab strip: 170 wide, its hairline in the last column.
    EXPECT_EQ(screen->tabStrip()->width(), 170);
    // Columns 168, 169 and 170 sit just left of, on and just right of the strip's hairline.
    EXPECT_TRUE(near(image.pixelColor(169, 400), LP::C::edgeRow));
    EXPECT_TRUE(near(image.pixelColor(168, 400), LP::C::paper));
    EXPECT_TRUE(near(image.pixelColor(170, 400), LP::C::paper));

    // The chosen row is filled and drawn in ink; the others bare, in their grey.
    const auto rowArea = [&](SettingsTab tab) {
        SettingsTabRow* row = screen->tabStrip()->row(tab);
        return QRect(row->mapTo(screen.get(), QPoint(0, 0)), row->size());
    };
    const QRect chosen = rowArea(SettingsTab::general);
    EXPECT_EQ(chosen.left(), 10);
    EXPECT_EQ(chosen.width(), 150);
    // The first row starts 12 pixels below the 52-pixel title bar.
    EXPECT_EQ(chosen.top(), 52 + 12);
    // Sampled near the row's right end, clear of its title text, so only the fill shows.
    EXPECT_TRUE(near(image.pixelColor(chosen.right() - 8, chosen.center().y()), LP::C::sidebar));
    EXPECT_TRUE(near(strongestPixel(image, chosen.adjusted(10, 4, -10, -4), LP::C::sidebar), LP::C::ink));
    const QRect other = rowArea(SettingsTab::recognition);
    // bottom() is the row's last pixel, so the next row starts at bottom() + 1, plus a gap of 2.
    EXPECT_EQ(other.top(), chosen.bottom() + 1 + 2);
    EXPECT_TRUE(near(image.pixelColor(other.right() - 8, other.center().y()), LP::C::paper));
    EXPECT_TRUE(near(strongestPixel(image, other.adjusted(10, 4, -10, -4), LP::C::paper), otherTabInk));

    // The tab sits 32 from the content's left edge and 26 below its top.
    const QPoint tabCorner = screen->currentTab()->mapTo(screen.get(), QPoint(0, 0));
    // 170 is the strip's width and 52 the bar's height; 32 and 26 are the tab's margins inside the
    // content.
    EXPECT_EQ(tabCorner, QPoint(170 + 32, 52 + 26));
}

}  // namespace
}  // namespace lorvane::testing
