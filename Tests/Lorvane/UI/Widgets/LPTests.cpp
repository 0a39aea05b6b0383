/*
 * Checks the look's fixed colour tokens, what applying the look does to the application palette,
 * style and font, how the serif family is picked from installed families, and how design sizes
 * turn into Qt point and pixel sizes. Several tests depend on the test machine rather than on the
 * code alone. They need a 96-dpi screen, Inter, Noto Serif, DejaVu Sans Mono and a font that draws
 * emoji in colour. None of Literata, Georgia or Times New Roman may be installed. `applyLook`
 * changes application-wide state, so it stays in force for the tests after it.
 */
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/Look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QStyle>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// Rows follow the token declarations. The count assertion below means a row added or dropped has
// to be matched by changing the expected count too.
TEST(LPTokens, EveryTokenIsItsOpaqueSRGBValueInDeclarationOrder) {
    const struct {
        const char* name;
        QColor token;
        unsigned hex;
    } tokens[] = {
        {"accent", LP::C::accent, 0xB0742A},
        {"accentDeep", LP::C::accentDeep, 0x9A6322},
        {"accentSoft", LP::C::accentSoft, 0xFDF8F1},
        {"accentEdge", LP::C::accentEdge, 0xE8D9BF},
        {"ink", LP::C::ink, 0x1C1B19},
        {"inkProse", LP::C::inkProse, 0x26241F},
        {"inkBody", LP::C::inkBody, 0x3A3833},
        {"inkSecond", LP::C::inkSecond, 0x55524C},
        {"inkThird", LP::C::inkThird, 0x6B6862},
        {"inkFourth", LP::C::inkFourth, 0x97928A},
        {"inkGhost", LP::C::inkGhost, 0xB5AFA4},
        {"paper", LP::C::paper, 0xFFFFFF},
        {"paperWarm", LP::C::paperWarm, 0xFBFAF8},
        {"sidebar", LP::C::sidebar, 0xF1EEE9},
        {"sidebarPick", LP::C::sidebarPick, 0xDFDAD1},
        {"rowWorking", LP::C::rowWorking, 0xFDFBF7},
        {"rowPicked", LP::C::rowPicked, 0xF6F1E8},
        {"field", LP::C::field, 0xEFECE6},
        {"track", LP::C::track, 0xE9E4DB},
        {"edgeStrong", LP::C::edgeStrong, 0xE3DFD8},
        {"edgeToolbar", LP::C::edgeToolbar, 0xE9E5DE},
        {"edgeRow", LP::C::edgeRow, 0xF0EDE7},
        {"edgeControl", LP::C::edgeControl, 0xDFDBD3},
        {"edgeField", LP::C::edgeField, 0xE1DCD4},
        {"edgeDashed", LP::C::edgeDashed, 0xCFC9BE},
        {"warn", LP::C::warn, 0xC08A2C},
        {"error", LP::C::error, 0xC2554A},
        {"okInk", LP::C::okInk, 0x2F7A4C},
        {"okFill", LP::C::okFill, 0xEEF7F0},
        {"okEdge", LP::C::okEdge, 0xC9E3D0},
        {"connectedBg", LP::C::connectedBg, 0xF2F8F3},
        {"connectedEdge", LP::C::connectedEdge, 0xCDE4D3},
        {"connectedDot", LP::C::connectedDot, 0x35875A},
        {"bannerFill", LP::C::bannerFill, 0xF6F1E8},
        {"bannerEdge", LP::C::bannerEdge, 0xE4D9C4},
        {"segmentWell", LP::C::segmentWell, 0xEAE6DF},
        {"glyph", LP::C::glyph, 0x7E7970},
        {"glyphPick", LP::C::glyphPick, 0x56534D},
        {"glyphMuted", LP::C::glyphMuted, 0xA9A398},
    };
    ASSERT_EQ(std::size(tokens), 39u);
    for (const auto& entry : tokens) {
        SCOPED_TRACE(entry.name);
        // QColor equality compares the colour spec as well as the channels, so a token built in
        // another spec would fail the `==` checks in the other tests even with the same sRGB
        // value.
        EXPECT_EQ(entry.token.spec(), QColor::Rgb);
        EXPECT_EQ(entry.token.alpha(), 255);
        // rgb() returns 0xAARRGGBB, so the mask drops alpha: accent gives 0xFFB0742A & 0xFFFFFF =
        // 0xB0742A.
        EXPECT_EQ(entry.token.rgb() & 0xFFFFFFu, entry.hex);
    }
    // Two tokens share one value, and this pins them to stay equal.
    EXPECT_EQ(LP::C::rowPicked, LP::C::bannerFill);
}

TEST(LPTokens, TheLookKeepsItsLightPaletteWhateverPaletteCameBefore) {
    // A dark palette is set first so that a look which kept or merged with the current palette
    // would leave black or white here and fail.
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    LP::applyLook(*qApp);

    const QPalette palette = QApplication::palette();
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Window), LP::C::paper);
    // The Inactive group is checked as well as Active, so the look must set colours beyond the
    // active group.
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::WindowText), LP::C::ink);
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Highlight), LP::C::accent);
    EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));
    // QFontInfo reports the family actually resolved, so this fails when Inter is not installed
    // even though it was requested.
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), QStringLiteral("Inter"));
}

TEST(LPSerifFamily, TheFirstPreferredFamilyInstalledElseGeorgia) {
    const struct {
        QStringList installed;
        QString expected;
    } cases[] = {
        {{"Literata", "Georgia"}, "Literata"},
        {{"Georgia", "Literata"}, "Literata"},
        {{"DejaVu Sans", "Times New Roman"}, "Times New Roman"},
        {{"Times New Roman", "Georgia"}, "Georgia"},
        {{}, "Georgia"},
        {{"literata", "times new roman", "Noto Serif"}, "Georgia"},
    };
    // The preference order is Literata, then Georgia, then Times New Roman, whatever the order of
    // the installed list. The match is case-sensitive, so the lowercase names fall back to
    // Georgia.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.installed.join(", ").toStdString());
        EXPECT_EQ(LP::serifFamilyAmong(entry.installed), entry.expected);
    }
}

TEST(LPSerifFamily, NoPreferredFamilyIsInstalledSoGeorgiaIsDrawnWithNotoSerif) {
    const QStringList installed = QFontDatabase::families();
    // The rest of this test only holds on a machine with none of the three families installed.
    ASSERT_FALSE(installed.contains("Literata") || installed.contains("Georgia") ||
                 installed.contains("Times New Roman"));
    EXPECT_EQ(LP::serifFamily(), QStringLiteral("Georgia"));
    // Equal addresses show that serifFamily returns a reference to one stored value rather than a
    // fresh string on each call.
    EXPECT_EQ(&LP::serifFamily(), &LP::serifFamily());
    EXPECT_EQ(QFontInfo(LP::serifFont(17)).family(), QStringLiteral("Noto Serif"));
    // Georgia is not installed, so the font system substitutes Noto Serif for it, at either
    // weight.
    EXPECT_EQ(QFontInfo(LP::serifFont(17, LP::Weight::medium)).family(), QStringLiteral("Noto Serif"));
}

TEST(LPFont, DesignPointsBecomeQtPointsAndWholePixelsInTheRightFamily) {
    // The sizes below hold on a 96-dpi screen, as the offscreen platform and Xvfb are set up.
    ASSERT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchY(), 96);
    const struct {
        double size;
        LP::Weight weight;
        LP::Design design;
        double pointSize;
        int pixelSize;
        QString family;
        int weightValue;
    } cases[] = {
        {13.5, LP::Weight::semibold, LP::Design::standard, 10.125, 14, "Inter", 600},
        {12.5, LP::Weight::regular, LP::Design::standard, 9.375, 13, "Inter", 400},
        {11.5, LP::Weight::semibold, LP::Design::standard, 8.625, 12, "Inter", 600},
        {14, LP::Weight::medium, LP::Design::standard, 10.5, 14, "Inter", 500},
        {16.5, LP::Weight::light, LP::Design::standard, 12.375, 17, "Inter", 300},
        {15, LP::Weight::bold, LP::Design::standard, 11.25, 15, "Inter", 700},
        {13, LP::Weight::regular, LP::Design::monospaced, 9.75, 13, "DejaVu Sans Mono", 400},
    };
    // Point size is the design size × 0.75, and at 96 dpi the pixel size is the design size
    // rounded half up. For example, 13.5 → 10.125 pt → 13.5 px → 14, and 12.5 → 9.375 pt → 13.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.size);
        const QFont font = LP::font(entry.size, entry.weight, entry.design);
        EXPECT_DOUBLE_EQ(font.pointSizeF(), entry.pointSize);
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), entry.family);
        EXPECT_EQ(info.pixelSize(), entry.pixelSize);
        // Weight is compared only for the standard design; the monospaced row's weight is not
        // checked.
        if (entry.design == LP::Design::standard) {
            EXPECT_EQ(info.weight(), entry.weightValue);
        }
    }
}

TEST(LPFont, EmojiAreDrawnInColour) {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        // The block ends the painter before the pixels are read.
        QPainter painter(&image);
        painter.setFont(LP::font(17));
        painter.setPen(Qt::black);
        painter.drawText(image.rect(), Qt::AlignCenter, QString::fromUtf8("📌"));
    }
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Spread is the largest channel minus the smallest. Grey (128,128,128) gives 0 and
            // (200,40,40) gives 160, so a black-pen fallback glyph antialiased on white never
            // passes 60.
            const int spread = std::max({pixel.red(), pixel.green(), pixel.blue()}) -
                               std::min({pixel.red(), pixel.green(), pixel.blue()});
            if (spread > 60) ++coloured;
        }
    }
    // More than 20 strongly coloured pixels out of 64×64 means the emoji came from a colour font.
    EXPECT_GT(coloured, 20);
}

}  // namespace
}  // namespace lorvane
