/*
 * Checks LPText, a text widget. It measures height for a width with extra spacing between lines
 * only, wraps to a line limit with end or middle elision marked by U+2026, and shows its text as
 * plain text without cutting a surrogate pair. Runs keep their own font and colour after elision,
 * which is checked by pixel colours on a grab. The mouse selects text, and the copy keys copy it,
 * only once the widget is selectable. The fourth constructor argument is the extra spacing between
 * lines.
 */
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "PixelChecks.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::near;
using testing::strongestPixel;

// This paragraph is long enough to wrap at 150 px yet fits on one line at 2000 px, and several
// tests share it.
const QString paragraph =
    "Расшифровка готова: три говорящих, сорок минут записи, итоги собраны в начале документа, а полный текст "
    "разбит на абзацы по смене говорящего.";

TEST(LPText, ExtraLineSpacingStandsBetweenLinesOnly) {
    LPText spaced(QStringLiteral("первая\nвторая\nтретья"), LP::font(13), LP::C::ink, 3);
    LPText tight(QStringLiteral("первая\nвторая\nтретья"), LP::font(13), LP::C::ink, 0);
    LPText single(QStringLiteral("первая"), LP::font(13), LP::C::ink, 3);
    // Three lines have two gaps, so a spacing of 3 adds 2 × 3 = 6 and nothing above the first line
    // or below the last.
    EXPECT_EQ(spaced.heightForWidth(400), tight.heightForWidth(400) + 2 * 3);
    // With no spacing, the height is the line count × one line's height.
    EXPECT_EQ(single.heightForWidth(400) * 3, tight.heightForWidth(400));
}

TEST(LPText, WrapsToItsWidthAndElidesPastItsLineLimit) {
    LPText text(paragraph, LP::font(13), LP::C::ink, 2);
    const int oneLine = LPText(QStringLiteral("x"), LP::font(13), LP::C::ink).heightForWidth(100);
    const int narrow = text.heightForWidth(150);
    EXPECT_GT(narrow, text.heightForWidth(2000));
    EXPECT_EQ(text.heightForWidth(2000), oneLine);
    // Wrapped height is n·oneLine + (n−1)·2, so adding 2 gives n·(oneLine+2). For example, with
    // oneLine = 16 and n = 3: 52 + 2 = 54 = 3 × 18.
    EXPECT_EQ((narrow + 2) % (oneLine + 2), 0);

    // One widget is reused, so each case sets wrapping, limit and elision anew. A limit of 0 is
    // expected to show a single line.
    const struct {
        int lines;
        LPText::Elision elision;
        bool wraps;
        int width;
    } cases[] = {
        {2, LPText::Elision::end, true, 150},    {1, LPText::Elision::end, true, 150},
        {2, LPText::Elision::middle, true, 150}, {1, LPText::Elision::middle, false, 150},
        {0, LPText::Elision::end, false, 150},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(::testing::Message()
                     << entry.lines << " lines, middle " << (entry.elision == LPText::Elision::middle));
        text.setWrapping(entry.wraps);
        text.setMaximumLines(entry.lines);
        text.setElision(entry.elision);
        text.resize(entry.width, 200);
        const QString shown = text.shownText();
        const int lines = std::max(entry.lines, 1);
        // Height follows the line limit, not the paragraph's full wrapped height; two lines give
        // 2·oneLine + 2.
        EXPECT_EQ(text.heightForWidth(entry.width), lines * oneLine + (lines - 1) * 2);
        EXPECT_EQ(shown.count(QChar(0x2026)), 1);
        EXPECT_LT(shown.size(), paragraph.size());
        if (entry.elision == LPText::Elision::end) {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
            // chopped(1) drops the trailing ellipsis, and what is left must be the paragraph's
            // start.
            EXPECT_TRUE(paragraph.startsWith(shown.chopped(1)));
        } else {
            const QStringList halves = shown.split(QChar(0x2026));
            EXPECT_TRUE(paragraph.startsWith(halves[0]));
            EXPECT_TRUE(paragraph.endsWith(halves[1]));
            // A non-empty tail proves that middle elision shows the paragraph's real ending.
            EXPECT_FALSE(halves[1].isEmpty());
        }
    }
    // A text that fits is shown whole.
    text.setMaximumLines(2);
    // Wrapping is turned back on after the loop's unwrapped cases; at 4000 px the paragraph fits
    // on one line, so no ellipsis is added.
    text.setWrapping(true);
    text.resize(4000, 50);
    EXPECT_EQ(text.shownText(), paragraph);
}

TEST(LPText, DataIsShownAsPlainTextAndNeverCutInsideACharacter) {
    // Tags, the entity and the ampersands must appear literally, with no rich text or shortcut
    // markers. Each emoji is two UTF-16 units, so a cut between the two leaves a lone surrogate
    // that isValidUtf16 rejects.
    const QString data = "<b>Отчёт</b> &amp; _&Итоги 📌📌📌📌📌📌📌📌📌📌📌📌";
    LPText text(data, LP::font(13), LP::C::ink);
    text.setWrapping(false);
    text.resize(4000, 40);
    EXPECT_EQ(text.shownText(), data);
    // The widths move the elision point across the run of emoji, and each width is tried with both
    // elision modes.
    for (int width : {60, 120, 150, 170, 190, 210}) {
        for (LPText::Elision elision : {LPText::Elision::end, LPText::Elision::middle}) {
            text.setElision(elision);
            text.resize(width, 40);
            EXPECT_TRUE(text.shownText().isValidUtf16()) << width;
        }
    }
}

TEST(LPText, RunsKeepTheirOwnColoursWhenElided) {
    LPText text;
    text.setFont(LP::font(14));
    text.setTextColour(LP::C::ink);
    // The second run gives no font or colour, so it is drawn with the widget's own: ink at size
    // 14.
    text.setRuns({{QStringLiteral("Итоги: "), LP::font(14, LP::Weight::semibold), LP::C::accent},
                  {paragraph, std::nullopt, std::nullopt}});
    text.setMaximumLines(1);
    // The height for one line at this width keeps the grab to the single elided line.
    text.resize(260, text.heightForWidth(260));
    text.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&text));
    EXPECT_TRUE(text.shownText().startsWith(QStringLiteral("Итоги: ")));
    const QImage image = text.grab().toImage();
    // The first 20 px lie in the accent run and pixels 140–240 in the plain run. The strongest
    // pixel against paper is the glyph colour, within 2 per channel to allow for antialiasing.
    EXPECT_TRUE(near(strongestPixel(image, QRect(0, 0, 20, image.height()), LP::C::paper), LP::C::accent));
    EXPECT_TRUE(near(strongestPixel(image, QRect(140, 0, 100, image.height()), LP::C::paper), LP::C::ink));
}

TEST(LPText, TheMouseSelectsAStretchThatTheCopyKeysTakeOnlyWhenSelectable) {
    LPText text(QStringLiteral("Анна Соколова"), LP::font(14), LP::C::ink);
    // The extra 20 px let the drag end past the last character.
    text.resize(text.sizeHint() + QSize(20, 0));
    text.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&text));
    const auto dragAcross = [&text] {
        QTest::mousePress(&text, Qt::LeftButton, {}, QPoint(0, 5));
        // The move is built by hand so that it carries the left button as held, as it would be
        // during a real drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(text.width() - 1, 5),
                         text.mapToGlobal(QPointF(text.width() - 1, 5)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&text, &move);
        QTest::mouseRelease(&text, Qt::LeftButton, {}, QPoint(text.width() - 1, 5));
    };
    // The clipboard is seeded so that the last check passes only if Copy wrote to it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    dragAcross();
    // Before setSelectable, a full drag selects nothing.
    EXPECT_EQ(text.selectedText(), QString());

    text.setSelectable(true);
    dragAcross();
    EXPECT_EQ(text.selectedText(), QStringLiteral("Анна Соколова"));
    QTest::keySequence(&text, QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Анна Соколова"));
}

}  // namespace
}  // namespace lorvane
