/*
 * Checks the LP symbol painter. The symbol list must hold exactly the expected names in order.
 * Each symbol must be painted at the asked size in just the asked colour, with some but not too
 * much coverage, and filled shapes must leave their holes clear. A device pixel ratio must scale
 * the pixmap, repeats must come from a cache, and an unknown symbol must yield an empty name and a
 * blank pixmap.
 */
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"

#include <QFile>
#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// Opaque-enough pixels of the image, and whether every one of them is
// `colour` (unpremultiplied, within 3 per channel).
struct Ink {
    int covered = 0;
    bool allOfColour = true;
};

Ink inkOf(const QPixmap& pixmap, const QColor& colour) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Pixels under half opacity, such as antialiased fringes, are neither counted nor
            // checked for colour.
            if (pixel.alpha() < 128) continue;
            ++ink.covered;
            if (std::abs(pixel.red() - colour.red()) > 3 || std::abs(pixel.green() - colour.green()) > 3 ||
                std::abs(pixel.blue() - colour.blue()) > 3)
                ink.allOfColour = false;
        }
    }
    return ink;
}

TEST(LPSymbols, EverySymbolTheScreensNameIsDrawnInTheColourAsked) {
    const QStringList expected = {"magnifyingglass",
                                  "xmark.circle.fill",
                                  "xmark.circle",
                                  "xmark",
                                  "doc.text",
                                  "clock",
                                  "film",
                                  "paperplane.fill",
                                  "link",
                                  "checkmark",
                                  "checkmark.circle.fill",
                                  "arrow.up",
                                  "arrow.down",
                                  "arrow.down.doc",
                                  "chevron.left",
                                  "folder",
                                  "gearshape",
                                  "square"};
    QStringList names;
    for (LP::Symbol symbol : LP::allSymbols) names.append(LP::symbolName(symbol));
    // Whole lists are compared, so both the order and the count of 18 names must match.
    EXPECT_EQ(names, expected);

    for (LP::Symbol symbol : LP::allSymbols) {
        SCOPED_TRACE(LP::symbolName(symbol).toStdString());
        for (const QColor& colour : {LP::C::glyph, LP::C::accent}) {
            const QPixmap pixmap = LP::symbol(symbol, 24, colour);
            ASSERT_EQ(pixmap.size(), QSize(24, 24));
            const Ink ink = inkOf(pixmap, colour);
            // At 24 px there are 576 pixels: more than 20 must be covered so a blank drawing
            // fails, and fewer than 432 so a filled square fails.
            EXPECT_GT(ink.covered, 20);
            EXPECT_LT(ink.covered, 24 * 24 * 3 / 4);
            EXPECT_TRUE(ink.allOfColour);
        }
    }
}

TEST(LPSymbols, FilledSymbolsKeepTheirCutOutsClear) {
    for (LP::Symbol symbol : {LP::Symbol::xmarkCircleFill, LP::Symbol::checkmarkCircleFill, LP::Symbol::gearshape}) {
        SCOPED_TRACE(LP::symbolName(symbol).toStdString());
        const QImage image = LP::symbol(symbol, 48, LP::C::ink).toImage();
        const QPoint centre(24, 24);
        // The gear's hole is at its centre; the marks cut through the discs' centres too.
        const QPoint hole = symbol == LP::Symbol::checkmarkCircleFill ? QPoint(21, 30) : centre;
        EXPECT_LT(image.pixelColor(hole).alpha(), 40);
        EXPECT_EQ(image.pixelColor(12, 24).alpha(), 255);
    }
}

TEST(LPSymbols, SizesFollowTheScreenAndRepeatsComeFromTheCache) {
    // A ratio of 2 doubles the device pixels to 26 × 26 while the pixmap still reports 13 × 13.
    // The same arguments return the same cacheKey, and a different colour alone gives another.
    const QPixmap sharp = LP::symbol(LP::Symbol::folder, 13, LP::C::glyph, 2);
    EXPECT_EQ(sharp.size(), QSize(26, 26));
    EXPECT_EQ(sharp.deviceIndependentSize(), QSizeF(13, 13));
    EXPECT_EQ(LP::symbol(LP::Symbol::folder, 13, LP::C::glyph, 2).cacheKey(), sharp.cacheKey());
    EXPECT_NE(LP::symbol(LP::Symbol::folder, 13, LP::C::accent, 2).cacheKey(), sharp.cacheKey());
}

TEST(LPSymbols, ASymbolWithoutADrawingIsClearAndHarmless) {
    const auto unknown = static_cast<LP::Symbol>(999);
    EXPECT_TRUE(LP::symbolName(unknown).isEmpty());
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/lorvane/symbols/.svg")));
    const QPixmap pixmap = LP::symbol(unknown, 16, LP::C::ink);
    EXPECT_EQ(pixmap.size(), QSize(16, 16));
    // The pixmap keeps the asked 16 × 16 size, but no pixel reaches half opacity.
    EXPECT_EQ(inkOf(pixmap, LP::C::ink).covered, 0);
}

}  // namespace
}  // namespace lorvane
