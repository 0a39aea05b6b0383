#include "../Widgets/PixelChecks.h"
#include "Lorvane/App/Model/AppModelFixture.h"
#include "Lorvane/UI/Drop/DropOverlay.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Support/EventWait.h"

#include <QEasingCurve>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::distance;
using testing::near;

class DropOverlayTest : public testing::AppModelTest {
protected:
    void SetUp() override {
        window.setAutoFillBackground(true);
        window.setPalette(QPalette(LP::C::paper));
        button = new QPushButton("under the overlay", &window);
        button->setGeometry(400, 600, 200, 30);
        overlay = new DropOverlay(model(), localizer, window);
        window.resize(1000, 660);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void waitForFade() {
        testing::processEventsPollingUntil([&] { return overlay->fade().state() == QAbstractAnimation::Stopped; });
    }
    QImage grab() { return window.grab().toImage(); }

    QWidget window;
    QPushButton* button;
    DropOverlay* overlay;
};

TEST_F(DropOverlayTest, FadesInAndOutWithTheHover) {
    EXPECT_FALSE(overlay->isVisible());
    model().setDropTargeted(true);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->fade().duration(), 120);
    // Ease-out: ahead of a straight line at the start.
    EXPECT_GT(overlay->fade().easingCurve().valueForProgress(0.25), 0.25);
    waitForFade();
    EXPECT_EQ(overlay->opacity(), 1.0);

    model().setDropTargeted(false);
    EXPECT_EQ(overlay->fade().duration(), 90);
    // Ease-in: behind a straight line at the start.
    EXPECT_LT(overlay->fade().easingCurve().valueForProgress(0.25), 0.25);
    waitForFade();
    EXPECT_EQ(overlay->opacity(), 0.0);
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(DropOverlayTest, VeilsTheWindowWithADashedAccentRing) {
    model().setDropTargeted(true);
    waitForFade();
    // The overlay stays above what the window adds later, and covers it when the window grows.
    auto* later = new QWidget(&window);
    later->setGeometry(0, 0, 300, 200);
    later->show();
    window.resize(1100, 700);
    QTest::qWait(20);
    EXPECT_EQ(overlay->geometry(), window.rect());
    window.resize(1000, 660);
    QTest::qWait(20);
    const QImage image = grab();
    EXPECT_TRUE(near(image.pixelColor(100, 100), QColor(253, 249, 242)));

    // The veil over white, clear of the ring and the middle column.
    const QColor veiled = image.pixelColor(300, 600);
    EXPECT_TRUE(near(veiled, QColor(253, 249, 242))) << veiled.name().toStdString();
    // The ring, 12 px inside the edge: dashes of accent with gaps of veil.
    int dashes = 0;
    int gaps = 0;
    for (int y = 200; y < 460; ++y) {
        const QColor ring = image.pixelColor(13, y);
        if (distance(ring, LP::C::accent) <= 3) ++dashes;
        if (distance(ring, veiled) <= 3) ++gaps;
        EXPECT_TRUE(near(image.pixelColor(11, y), veiled)) << y;
    }
    EXPECT_GT(dashes, 100);
    EXPECT_GT(gaps, 80);
    // The accent tile in the middle.
    EXPECT_TRUE(near(image.pixelColor(500 - 26, 330 - 40), LP::C::accent));
    // Mouse events reach what lies below.
    EXPECT_EQ(window.childAt(500, 615), button);
}

TEST_F(DropOverlayTest, SpeaksTheLanguageOfTheMoment) {
    model().setDropTargeted(true);
    waitForFade();
    EXPECT_EQ(overlay->title(), "Отпустите — расшифруем");
    EXPECT_EQ(overlay->formats(), "MP3, M4A, WAV, MP4, OGG");
    const QImage russian = grab();
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(overlay->title(), "Drop it — we’ll transcribe");
    QTest::qWait(20);
    EXPECT_NE(grab(), russian);
}

}  // namespace
}  // namespace lorvane
