/*
 * Checks the app mark's drawn geometry and its rendered pixels. The first test asks
 * `AppMarkGeometry::of` for a mark with an 86-pixel edge and compares each rectangle and radius
 * with values proportional to that edge. The second test places an `AppMark` on a paper-coloured
 * widget, grabs it, and samples pixels against colours blended by the local `mix` helper. Within
 * that test, the gradient, sheet, line, shadow and untouched paper are each checked.
 */
#include "Lorvane/UI/Onboarding/AppMark.h"
#include "Lorvane/UI/Widgets/LP.h"

#include <QHBoxLayout>
#include <QTest>
#include <cmath>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

TEST(AppMarkGeometry, ScalesEveryPartWithTheEdgeAndKeepsTheLinesAtLeastOneAndAHalfThick) {
    const AppMarkGeometry mark = AppMarkGeometry::of(86);
    // The expected sizes all scale with the 86-pixel edge; for example, the corner radius 19.78 is
    // 0.23 × 86 and the sheet width 33.97 is 0.395 × 86.
    EXPECT_NEAR(mark.cornerRadius, 19.78, 1e-9);
    EXPECT_NEAR(mark.sheet.width(), 33.97, 1e-9);
    EXPECT_NEAR(mark.sheet.height(), 44.032, 1e-9);
    EXPECT_NEAR(mark.sheetRadius, 4.042, 1e-9);
    // A sheet centred at (43, 43) sits exactly in the middle of an 86-pixel mark.
    EXPECT_NEAR(mark.sheet.center().x(), 43, 1e-9);
    EXPECT_NEAR(mark.sheet.center().y(), 43, 1e-9);
    const double lengths[] = {20.038, 20.038, 14.018};
    for (int line = 0; line < 3; ++line) {
        SCOPED_TRACE(line);
        EXPECT_NEAR(mark.lines[line].width(), lengths[line], 1e-9);
        EXPECT_NEAR(mark.lines[line].height(), 1.978, 1e-9);
        // Left-aligned in a column centred on the sheet.
        EXPECT_NEAR(mark.lines[line].left(), 43 - 20.038 / 2, 1e-9);
        if (line > 0) {
            // The gap between consecutive lines is 6.02, which is 0.07 × 86.
            EXPECT_NEAR(mark.lines[line].top() - mark.lines[line - 1].bottom(), 6.02, 1e-9);
        }
    }
    EXPECT_NEAR(mark.lines[0].top() - mark.sheet.top(), 9.03, 1e-9);

    // At edge 86 the thickness 1.978 is above 1.5. At edge 40 a proportional thickness would be
    // 1.978 × 40 / 86 ≈ 0.92, so every line there must sit at the 1.5 floor.
    for (const QRectF& line : AppMarkGeometry::of(40).lines) EXPECT_DOUBLE_EQ(line.height(), 1.5);
}

// Within 3 of each other in every channel.
::testing::AssertionResult nearWithinThree(const QColor& found, const QColor& expected) {
    // The tolerance of 3 absorbs the rounding that occurs when blended colours land in 8-bit
    // channels.
    if (std::abs(found.red() - expected.red()) <= 3 && std::abs(found.green() - expected.green()) <= 3 &&
        std::abs(found.blue() - expected.blue()) <= 3)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << found.name().toStdString() << " is not " << expected.name().toStdString();
}

QColor mix(const QColor& under, const QColor& over, double opacity) {
    // Linear blend per channel: opacity 0 yields `under`, and opacity 1 yields `over`.
    return QColor::fromRgbF(under.redF() * (1 - opacity) + over.redF() * opacity,
                            under.greenF() * (1 - opacity) + over.greenF() * opacity,
                            under.blueF() * (1 - opacity) + over.blueF() * opacity);
}

TEST(AppMark, PaintsTheGradientTheSheetItsLinesAndItsOwnShadowOnPaper) {
    QWidget paper;
    // An auto-filled paper background gives the shadow a known colour to darken, and gives the
    // corner pixel a known expected value.
    paper.setAutoFillBackground(true);
    QPalette palette = paper.palette();
    palette.setColor(QPalette::Window, LP::C::paper);
    paper.setPalette(palette);
    auto* layout = new QHBoxLayout(&paper);
    // With zero margins, the mark widget fills the paper, so the paper holds no extra space beyond
    // the widget itself.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* mark = new AppMark(86);
    layout->addWidget(mark);
    paper.show();
    // Grabbing before the window is exposed could capture an unpainted image.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&paper));
    const QImage image = paper.grab().toImage();
    // Maps the mark's drawing rectangle into the paper's coordinates, so that `at(x, y)` samples
    // relative to the mark's top-left corner rather than the widget's.
    const QPoint origin = mark->mapTo(&paper, mark->markRect().topLeft().toPoint());
    const auto at = [&](int x, int y) { return image.pixelColor(origin + QPoint(x, y)); };

    // The gradient runs along the diagonal from the top-leading corner.
    const QColor top(201, 139, 60);
    const QColor bottom(154, 95, 28);
    // The blend fraction uses pixel centres along the diagonal. At (10, 10) it is 21 / 172 ≈
    // 0.122, close to the top colour; at (75, 75) it is 151 / 172 ≈ 0.878.
    const auto gradientAt = [&](int x, int y) { return mix(top, bottom, (x + 0.5 + y + 0.5) / (2 * 86.0)); };
    EXPECT_TRUE(nearWithinThree(at(10, 10), gradientAt(10, 10)));
    EXPECT_TRUE(nearWithinThree(at(75, 75), gradientAt(75, 75)));
    // The sheet is white at 0.94 over it; a line is opaque (this row is almost wholly covered).
    EXPECT_TRUE(nearWithinThree(at(43, 55), mix(gradientAt(43, 55), Qt::white, 0.94)));
    // The first line spans 30.014 to 31.992, so pixel row 31 is about 99% covered and shows close
    // to the line's own colour.
    EXPECT_TRUE(nearWithinThree(at(43, 31), QColor(169, 105, 31)));

    // Below the mark the shadow tints the paper; far from it, nothing does.
    const QColor shadow = at(43, 86 + 3);
    // A shadow that lowers blue more than red reads as a warm tint on the paper.
    EXPECT_LT(shadow.blue(), 235);
    EXPECT_GT(shadow.red(), shadow.blue());
    // The widget's own top-left corner lies outside both the mark and its shadow.
    EXPECT_TRUE(nearWithinThree(image.pixelColor(mark->mapTo(&paper, QPoint(0, 0))), LP::C::paper));
    // The widget is 24 pixels larger than the mark in each direction, leaving room for the shadow.
    EXPECT_EQ(mark->size(), QSize(86 + 24, 86 + 24));
}

}  // namespace
}  // namespace lorvane
