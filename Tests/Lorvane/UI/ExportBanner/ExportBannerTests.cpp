/*
 * Checks the export banner that ExportBannerPresenter puts over a paper-filled window: the
 * slide-in transition, the capsule's place, paint and shadow, and the working and saved contents.
 * The fixture shows the window before each test, and settle() waits out the presenter's transition
 * so that geometry and pixels are read at rest. Model calls (exportStarted, exportFinished) drive
 * the presenter, the localizer switches its texts, and the fixture's timer clears a finished
 * banner after six seconds.
 */
#include "../Widgets/PixelChecks.h"
#include "Lorvane/App/Model/AppModelFixture.h"
#include "Lorvane/UI/ExportBanner/ExportBanner.h"
#include "Lorvane/UI/ExportBanner/ExportBannerPresenter.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "Support/EventWait.h"

#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using testing::near;

class ExportBannerTest : public testing::AppModelTest {
protected:
    void SetUp() override {
        window.setAutoFillBackground(true);
        window.setPalette(QPalette(LP::C::paper));
        presenter = new ExportBannerPresenter(model(), localizer, window);
        window.resize(1000, 660);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The banner is owned by the presenter and reached only through it, so the tests never hold a
    // widget the presenter could replace.
    ExportBanner& banner() { return presenter->banner(); }
    template <typename Widget>
    Widget* part(const char* name) {
        return banner().findChild<Widget*>(name);
    }
    // Measured against the banner rather than the screen, so a part hidden inside a shown banner
    // reads as hidden while the banner is still sliding in.
    bool shows(const char* name) { return part<QWidget>(name)->isVisibleTo(&banner()); }
    void settle() {
        testing::processEventsPollingUntil(
            [&] { return presenter->transition().state() == QAbstractAnimation::Stopped; });
        // A short extra wait lets the repaint and relayout that follow the animation's last frame
        // land before pixels are grabbed.
        QTest::qWait(10);
    }
    // The capsule in the window's coordinates.
    QRect capsule() { return banner().capsuleRect().translated(banner().pos()); }
    // right() is left + width − 1, so left + right + 1 equals twice the left margin plus the
    // width, which is the window's width exactly when both margins match: a 300-wide capsule at
    // 350 in a 1000-wide window gives 350 + 649 + 1 = 1000. One pixel is allowed for an odd
    // leftover.
    bool isCentred() { return std::abs(capsule().left() + capsule().right() + 1 - window.width()) <= 1; }

    QWidget window;
    ExportBannerPresenter* presenter;
};

TEST_F(ExportBannerTest, WorkingShowsTheSpinnerAndTheMessageInACapsuleAboveTheFoot) {
    EXPECT_FALSE(banner().isVisible());
    model().exportStarted("Готовлю PDF…");
    EXPECT_TRUE(presenter->isPresenting());
    EXPECT_EQ(presenter->transition().duration(), 340);
    EXPECT_EQ(presenter->transition().easingCurve().type(), QEasingCurve::OutCubic);
    // It arrives from below the window's edge.
    QTest::qWait(30);
    EXPECT_GT(capsule().bottom() + 1, window.height() - 22);
    settle();

    EXPECT_TRUE(banner().findChild<LPSpinner*>()->isTurning());
    EXPECT_EQ(part<LPText>("message")->text(), "Готовлю PDF…");
    EXPECT_FALSE(shows("reveal"));
    EXPECT_EQ(capsule().bottom() + 1, window.height() - 22);
    EXPECT_TRUE(isCentred());

    const QImage image = window.grab().toImage();
    const QRect shape = capsule();
    const int middle = shape.center().y();
    // Half the capsule's height in from the left lands inside the rounded end's fill, clear of its
    // curved border.
    EXPECT_TRUE(near(image.pixelColor(shape.left() + shape.height() / 2, shape.top() + 3), LP::C::paperWarm));
    EXPECT_TRUE(near(image.pixelColor(shape.right() - shape.height() / 2, middle), LP::C::paperWarm));
    EXPECT_TRUE(near(image.pixelColor(shape.center().x(), shape.top()), LP::C::edgeControl));
    EXPECT_TRUE(near(image.pixelColor(shape.center().x(), shape.bottom()), LP::C::edgeControl));
    // The shadow darkens the white below the capsule, most near it.
    const QColor near2 = image.pixelColor(shape.center().x(), shape.bottom() + 4);
    const QColor far = image.pixelColor(shape.center().x(), shape.bottom() + 17);
    EXPECT_LT(near2.red(), 250);
    EXPECT_LT(near2.red(), far.red());
    EXPECT_GE(far.red(), 245);

    // It follows the window's size.
    window.resize(900, 600);
    QTest::qWait(20);
    EXPECT_EQ(capsule().bottom() + 1, 600 - 22);
    EXPECT_TRUE(isCentred());
}

TEST_F(ExportBannerTest, SavedShowsTheNameAndRevealsTheFile) {
    model().exportStarted("Готовлю PDF…");
    const std::filesystem::path file =
        "/home/someone/Documents/Очень длинное название встречи с командой разработки и ещё немного.pdf";
    model().exportFinished(file);
    settle();
    EXPECT_FALSE(shows("message"));
    EXPECT_EQ(part<LPText>("savedText")->text(), "Файл сохранён");
    EXPECT_EQ(part<LPText>("fileName")->text(), QString::fromStdString(file.filename().string()));
    // At most 220 px wide, so a long name is cut in the middle, keeping its start and its
    // extension.
    EXPECT_LE(part<LPText>("fileName")->width(), 220);
    const QString shown = part<LPText>("fileName")->shownText();
    EXPECT_TRUE(shown.startsWith("Очень") && shown.endsWith("немного.pdf") && shown.contains("…"))
        << shown.toStdString();
    EXPECT_EQ(part<LPQuietButton>("reveal")->text(), "Показать");

    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(part<LPText>("savedText")->text(), "File saved");
    EXPECT_EQ(part<LPQuietButton>("reveal")->text(), "Show");
    QTest::qWait(20);
    EXPECT_TRUE(isCentred());

    QTest::mouseClick(part<LPQuietButton>("reveal"), Qt::LeftButton);
    EXPECT_EQ(workspace->shown, std::vector<std::filesystem::path>{file});
    EXPECT_FALSE(model().exportStatus().has_value());
    EXPECT_FALSE(presenter->isPresenting());
    settle();
    EXPECT_FALSE(banner().isVisible());
}

TEST_F(ExportBannerTest, AnEarlierExportsClearLeavesALaterBanner) {
    model().exportFinished("/tmp/first.pdf");
    timer.advance(3s);
    model().exportStarted("Готовлю PDF…");
    // The first export finished at 0 s, so its six-second clear falls at 6 s, while the second
    // export is already working.
    timer.advance(4s);  // the first export's six seconds are over
    settle();
    EXPECT_TRUE(presenter->isPresenting());
    EXPECT_TRUE(banner().isVisible());
    EXPECT_EQ(part<LPText>("message")->text(), "Готовлю PDF…");

    model().exportFinished("/tmp/second.pdf");
    timer.advance(6s);
    EXPECT_FALSE(presenter->isPresenting());
    settle();
    EXPECT_FALSE(banner().isVisible());
}

}  // namespace
}  // namespace lorvane
