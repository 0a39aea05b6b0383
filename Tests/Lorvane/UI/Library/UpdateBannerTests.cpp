/*
 * Tests UpdateBanner built directly from a PendingUpdate, an installing flag, the localizer and
 * three actions that append their names to calls. The fixture sizes the banner by height-for-width
 * when that is positive, so wrapped notes get their height, and otherwise by the size hint.
 * button() counts a hidden button as absent, so a test can assert that a button is not offered.
 * menuTitles() builds the context menu, collects its titles, clears calls and triggers every
 * action, so callers check both labels and calls.
 */
#include "../Widgets/PixelChecks.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Library/UpdateBanner.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "Support/ApplicationStoresTest.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QTest>
#include <memory>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::near;

class UpdateBannerTest : public testing::ApplicationStoresTest {
protected:
    UpdateBanner& show(PendingUpdate update, bool installing, int width = 784) {
        banner_ = std::make_unique<UpdateBanner>(
            std::move(update), installing, localizer,
            UpdateBannerActions{[this] { calls += "install "; }, [this] { calls += "later "; },
                                [this] { calls += "skip "; }});
        // Falls back to the size hint when the banner reports no height for the width (a
        // non-positive value).
        banner_->resize(
            width, banner_->heightForWidth(width) > 0 ? banner_->heightForWidth(width) : banner_->sizeHint().height());
        banner_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(banner_.get()));
        return *banner_;
    }
    LPText* text() { return banner_->findChild<LPText*>("text"); }
    QAbstractButton* button(const char* name) {
        auto* found = banner_->findChild<QAbstractButton*>(name);
        // Visibility relative to the banner, so a button hidden by the banner counts as absent
        // even while the banner itself is shown.
        return found && found->isVisibleTo(banner_.get()) ? found : nullptr;
    }
    QStringList menuTitles() {
        std::unique_ptr<QMenu> menu(banner_->makeContextMenu(nullptr));
        QStringList titles;
        for (QAction* action : menu->actions()) titles << action->text();
        calls.clear();
        for (QAction* action : menu->actions()) action->trigger();
        return titles;
    }

    Localizer localizer{settings};
    std::unique_ptr<UpdateBanner> banner_;
    std::string calls;
};

// The text is "Версия", the version, a dash and the notes; short notes fit, so nothing is cut. The
// menu offers "later" and then skipping this exact version.
TEST_F(UpdateBannerTest, OffersTheVersionWithUpdateAndRemindLater) {
    UpdateBanner& banner = show({"1.4.0", "уже доступна."}, false);
    EXPECT_EQ(text()->text(), "Версия 1.4.0 — уже доступна.");
    EXPECT_EQ(text()->shownText(), text()->text());
    ASSERT_NE(button("install"), nullptr);
    EXPECT_EQ(button("install")->text(), "Обновить");
    EXPECT_EQ(button("later")->toolTip(), "Напомнить завтра");
    EXPECT_EQ(banner.findChild<LPSpinner*>()->isVisibleTo(&banner), false);
    QTest::mouseClick(button("install"), Qt::LeftButton);
    QTest::mouseClick(button("later"), Qt::LeftButton);
    EXPECT_EQ(calls, "install later ");
    EXPECT_EQ(menuTitles(), (QStringList{"Напомнить завтра", "Пропустить версию 1.4.0"}));
    EXPECT_EQ(calls, "later skip ");

    localizer.setLanguage(InterfaceLanguage::english);
    // The notes are passed again because they are shown as given; the language switch alone
    // changes the button, tooltip and menu labels.
    banner.setState({"1.4.0", "is available."}, false);
    EXPECT_EQ(text()->text(), "Version 1.4.0 — is available.");
    EXPECT_EQ(button("install")->text(), "Update");
    EXPECT_EQ(button("later")->toolTip(), "Remind me tomorrow");
    EXPECT_EQ(menuTitles(), (QStringList{"Remind me tomorrow", "Skip version 1.4.0"}));

    // The strip and its bottom line, and the accent badge.
    const QImage image = banner.grab().toImage();
    EXPECT_TRUE(near(image.pixelColor(banner.width() / 2, 2), LP::C::bannerFill));
    EXPECT_TRUE(near(image.pixelColor(banner.width() / 2, banner.height() - 1), LP::C::bannerEdge));
    EXPECT_TRUE(near(image.pixelColor(18 + 13, banner.height() / 2 - 9), LP::C::accent));
}

// While installing, the install and later buttons are hidden and the spinner and its text are
// shown, but the menu still offers later and skip.
TEST_F(UpdateBannerTest, InstallingShowsTheSpinnerAndKeepsTheMenu) {
    UpdateBanner& banner = show({"1.4.0", "уже доступна."}, true);
    EXPECT_EQ(button("install"), nullptr);
    EXPECT_EQ(button("later"), nullptr);
    EXPECT_TRUE(banner.findChild<LPSpinner*>()->isVisibleTo(&banner));
    EXPECT_EQ(banner.findChild<LPText*>("installingText")->text(), "Скачиваю и проверяю…");
    EXPECT_EQ(menuTitles(), (QStringList{"Напомнить завтра", "Пропустить версию 1.4.0"}));
    EXPECT_EQ(calls, "later skip ");
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(banner.findChild<LPText*>("installingText")->text(), "Downloading and verifying…");
}

// Markup, ampersand and blank lines in the notes are kept literally. At 600 wide the long tail is
// cut with an ellipsis after at most two lines of text.
TEST_F(UpdateBannerTest, NotesStayLiteralAndStopAtTheSecondLine) {
    const std::string notes =
        "<b>Быстрее</b> & надёжнее.\n\nИсправлено: " + std::string(60, 'x') + " " + std::string(400, 'y');
    show({"2.0.0", notes}, false, 600);
    EXPECT_EQ(text()->text(), QString::fromStdString("Версия 2.0.0 — " + notes));
    const QString shown = text()->shownText();
    EXPECT_TRUE(shown.contains("<b>Быстрее</b> & надёжнее.")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    const QFontMetrics metrics(LP::font(13.5));
    EXPECT_LE(text()->height(), 2 * metrics.height() + 2 + 2);
}

}  // namespace
}  // namespace lorvane
