/*
 * Tests for the updates tab in settings, driven through a shared fixture that builds tabs, serves
 * a manifest on a local channel and can hold the installer so that in-between states can be seen.
 * Holding the installer stops a check or an update part way. The test waits until exactly one call
 * is parked, checks the tab, then releases it and waits for the tab to settle. The tests cover the
 * version line, the check flow with its spinner, state line and offer, the update button during
 * installing, the automatic-checks switch, skipped versions and the language switch.
 */
#include "../Widgets/PixelChecks.h"
#include "Lorvane/UI/Settings/SettingsUpdatesTab.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPCaption.h"
#include "Lorvane/UI/Widgets/LPCard.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPSwitchRow.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "SettingsTabsFixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

TEST_F(SettingsTabsTest, TheVersionLineNamesTheInstallationsVersion) {
    // The fixture's default coordinator gives 1.2.0. After remakeCoordinator the same kind of tab
    // reads 0.0.0.
    EXPECT_EQ(makeTab<SettingsUpdatesTab>()->versionLine()->text(), "Лорвейн 1.2.0");
    remakeCoordinator("");
    auto tab = makeTab<SettingsUpdatesTab>();
    EXPECT_EQ(tab->versionLine()->text(), "Лорвейн 0.0.0");
    // The language changes under a tab that already exists, so the version line must retext itself
    // rather than be set only once when the tab is built.
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(tab->versionLine()->text(), "Lorvane 0.0.0");
}

TEST_F(SettingsTabsTest, CheckNowShowsASpinnerThenTheStateLineInItsOrder) {
    auto tab = makeTab<SettingsUpdatesTab>();
    EXPECT_EQ(tab->stateLine()->text(), "Ещё не проверяли");
    EXPECT_FALSE(tab->offer()->isVisible());

    // Nothing newer on the channel.
    serveManifest("1.2.0");
    // Holding the installer keeps the check from finishing, so the spinner standing in place of
    // the button can be seen right after the click.
    installer->hold();
    click(tab->checkButton());
    EXPECT_TRUE(tab->checkSpinner()->isVisible());
    EXPECT_FALSE(tab->checkButton()->isVisible());
    // Release only once the check is parked in the installer, so the spinner state checked above
    // is the one seen during the check.
    ASSERT_TRUE(waitFor([&] { return installer->waiting() == 1; }));
    installer->release();
    ASSERT_TRUE(waitFor([&] { return !tab->isChecking(); }));
    EXPECT_TRUE(tab->checkButton()->isVisible());
    EXPECT_FALSE(tab->checkSpinner()->isVisible());
    // ICU's own connector words stand between the day and the time.
    EXPECT_TRUE(
        tab->stateLine()->text().contains(QRegularExpression("^Проверено 5 марта \\S+ 12:00 — это последняя версия$")))
        << tab->stateLine()->text().toStdString();
    // The state line after a successful check uses the third ink colour, compared with tolerance
    // through near.
    EXPECT_TRUE(near(tab->stateLine()->textColour(), LP::C::inkThird));
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_TRUE(tab->stateLine()->text().contains(
        QRegularExpression("^Checked March 5 \\S+ 12:00 — this is the latest version$")))
        << tab->stateLine()->text().toStdString();
    // Switch back so the texts expected below are the Russian ones again.
    localizer.setLanguage(InterfaceLanguage::russian);

    // A newer version is offered without its notes.
    serveManifest("1.4.0");
    click(tab->checkButton());
    ASSERT_TRUE(waitFor([&] { return !tab->isChecking(); }));
    EXPECT_EQ(tab->stateLine()->text(), "Есть версия новее");
    ASSERT_TRUE(tab->offer()->isVisible());
    EXPECT_EQ(tab->offerText()->text(), "Доступна версия 1.4.0");
    EXPECT_TRUE(tab->updateButton()->isEnabled());
    // No text anywhere in the tab carries the notes heading, because the served version has no
    // notes.
    for (auto* text : tab->findChildren<LPText*>()) EXPECT_FALSE(text->text().contains("Что нового"));
    // Sampled at mid height, the banner's left column is its edge colour and x = 7 is already
    // inside the fill.
    const QImage offer = tab->offer()->grab().toImage();
    EXPECT_TRUE(near(offer.pixelColor(7, offer.height() / 2), LP::C::bannerFill));
    EXPECT_TRUE(near(offer.pixelColor(0, offer.height() / 2), LP::C::bannerEdge));

    // A failure comes before the offer, in the error colour; a long one wraps.
    channel.serve("update.json", UpdateServer::Reply::failure(500, "oops"));
    click(tab->checkButton());
    ASSERT_TRUE(waitFor([&] { return !tab->isChecking(); }));
    ASSERT_TRUE(updates->lastFailure().has_value());
    EXPECT_EQ(tab->stateLine()->text().toStdString(), *updates->lastFailure());
    EXPECT_TRUE(near(tab->stateLine()->textColour(), LP::C::error));
    // Height-for-width means the label wraps, so a long message grows the line downward instead of
    // widening the tab.
    EXPECT_TRUE(tab->stateLine()->hasHeightForWidth());
    EXPECT_TRUE(tab->offer()->isVisible()) << "the offer stays";
}

TEST_F(SettingsTabsTest, TheUpdateButtonWaitsWhileTheUpdateInstalls) {
    serveManifest("1.4.0");
    auto tab = makeTab<SettingsUpdatesTab>();
    // The check starts directly here, not by a click, and the test waits only for the offer to
    // appear.
    tab->checkNow();
    ASSERT_TRUE(waitFor([&] { return tab->offer()->isVisible(); }));

    // The channel has no archive: preparing fails once it is let go.
    installer->hold();
    click(tab->updateButton());
    ASSERT_TRUE(waitFor([&] { return installer->waiting() == 1; }));
    // The button stays disabled while the preparation is held. It is enabled again after release
    // even though preparing failed.
    EXPECT_FALSE(tab->updateButton()->isEnabled());
    installer->release();
    ASSERT_TRUE(waitFor([&] { return tab->updateButton()->isEnabled(); }));
    ASSERT_TRUE(updates->lastFailure().has_value());
    EXPECT_EQ(tab->stateLine()->text().toStdString(), *updates->lastFailure());
}

TEST_F(SettingsTabsTest, TheAutomaticSwitchStoresAndStartsOrStopsThePeriodicChecks) {
    auto tab = makeTab<SettingsUpdatesTab>();
    // Building the tab must not write the switch's default. The switch still shows on, its
    // default.
    EXPECT_FALSE(defaults.object("automaticUpdateChecks").has_value()) << "showing the tab stores nothing";
    EXPECT_FALSE(updates->isRunning()) << "and starts nothing";
    EXPECT_TRUE(tab->automaticSwitch()->isOn());

    // Each click goes to the switch control itself. The first turns checks off, stores false and
    // leaves nothing running. The second stores true and starts the periodic checks. The third
    // stops them again.
    QTest::mouseClick(tab->automaticSwitch()->switchControl(), Qt::LeftButton);
    EXPECT_FALSE(settings.automaticUpdateChecks());
    EXPECT_FALSE(updates->isRunning());
    QTest::mouseClick(tab->automaticSwitch()->switchControl(), Qt::LeftButton);
    EXPECT_TRUE(settings.automaticUpdateChecks());
    EXPECT_TRUE(updates->isRunning());
    QTest::mouseClick(tab->automaticSwitch()->switchControl(), Qt::LeftButton);
    EXPECT_FALSE(updates->isRunning());
}

TEST_F(SettingsTabsTest, SkippedVersionsShowUntilShownAgainWhichChecksAtOnce) {
    // Automatic checks are off, so the offer at the end can only come from the manual check
    // started by the show-again button.
    settings.setAutomaticUpdateChecks(false);
    EXPECT_FALSE(makeTab<SettingsUpdatesTab>()->skippedSection()->isVisible()) << "no section for an empty list";

    // Both versions are skipped and 1.3.1 is served. The list shows them joined with a comma and a
    // space, in stored order.
    settings.setSkippedUpdateVersions({"1.3.0", "1.3.1"});
    serveManifest("1.3.1");
    auto tab = makeTab<SettingsUpdatesTab>();
    ASSERT_TRUE(tab->skippedSection()->isVisible());
    EXPECT_EQ(tab->skippedList()->text(), "1.3.0, 1.3.1");
    // With the installer held, everything after the click is seen before the check ends: the list
    // is emptied, a check is running and the section is hidden.
    installer->hold();
    click(tab->showAgainButton());
    EXPECT_TRUE(settings.skippedUpdateVersions().empty());
    EXPECT_TRUE(tab->isChecking());
    EXPECT_FALSE(tab->skippedSection()->isVisible());
    installer->release();
    ASSERT_TRUE(waitFor([&] { return !tab->isChecking(); }));
    // 1.3.1 was skipped before, but once the list is cleared the served version is offered.
    EXPECT_EQ(tab->offerText()->text(), "Доступна версия 1.3.1") << "a manual check, with automatic checks off";
}

TEST_F(SettingsTabsTest, ALanguageSwitchChangesEveryTextOfTheUpdatesTab) {
    // One skipped version makes the skipped section exist, so its caption is among the four
    // expected in child order.
    settings.setSkippedUpdateVersions({"1.3.0"});
    auto tab = makeTab<SettingsUpdatesTab>();
    localizer.setLanguage(InterfaceLanguage::english);
    std::vector<std::string> captions;
    for (auto* caption : tab->findChildren<LPCaption*>()) captions.push_back(caption->text().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"VERSION", "CHECKING", "SKIPPED VERSIONS", "HOW IT WORKS"}));
    EXPECT_EQ(tab->stateLine()->text(), "Not checked yet");
    EXPECT_EQ(tab->checkButton()->text(), "Check now");
    EXPECT_EQ(tab->showAgainButton()->text(), "Show them again");
    // The switch row's text is read from its first label child.
    EXPECT_EQ(tab->automaticSwitch()->findChild<QLabel*>()->text(), "Check for updates automatically");
    bool explained = false;
    // The explanation may sit in any text widget of the tab, so all of them are searched for the
    // sentence.
    for (auto* text : tab->findChildren<LPText*>())
        explained |= text->text().contains("a build signed with the wrong key is never installed.");
    EXPECT_TRUE(explained);
}

}  // namespace
}  // namespace lorvane::testing
