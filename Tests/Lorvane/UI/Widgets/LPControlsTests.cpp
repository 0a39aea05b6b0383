/*
 * Checks the smaller LP controls in a 400-px-wide window with a vertical layout. It covers the
 * progress bar's clamped and animated fill, the segmented picker's sizing, marking and reports,
 * and the caption, switch row, divider, origin badge and spinner. Most checks grab a single widget
 * and test pixels against the LP::C palette with PixelChecks.h helpers, while signals are counted
 * with QSignalSpy. Picker geometry is recomputed from QFontMetrics, so those tests depend on the
 * fonts LP::font resolves to.
 */
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPCaption.h"
#include "Lorvane/UI/Widgets/LPDivider.h"
#include "Lorvane/UI/Widgets/LPOriginBadge.h"
#include "Lorvane/UI/Widgets/LPProgressBar.h"
#include "Lorvane/UI/Widgets/LPSegmented.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPSwitchRow.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "PixelChecks.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <limits>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::distance;
using testing::near;
using testing::nearerTo;
using testing::strongestPixel;

// Controls in a shown 400-px-wide window on white paper, each in a row of
// its own with a stretch after it.
class ControlLook : public ::testing::Test {
protected:
    // Fixing the width at 400 with 10-px margins leaves a 380-px row, which the divider's width
    // and the picker's no-stretch check both rely on.
    ControlLook() {
        layout_ = new QVBoxLayout(&window_);
        layout_->setContentsMargins(10, 10, 10, 10);
        window_.setFixedWidth(400);
    }

    template <typename Control>
    Control* add(Control* control) {
        layout_->addWidget(control);
        return control;
    }
    void show() {
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }
    // A grab of `widget` alone, pixel for pixel.
    static QImage grab(QWidget* widget) { return widget->grab().toImage(); }

    QWidget window_;
    QVBoxLayout* layout_;
};

// Pixels of row 2 of a 200 × 4 bar nearer the accent than the track.
int filledPixels(const QImage& bar) {
    int filled = 0;
    for (int x = 0; x < bar.width(); ++x) {
        // For a 200-px bar filled halfway, x = 0 to 99 count and the result is 100.
        if (nearerTo(bar.pixelColor(x, 2), LP::C::accent, LP::C::track)) ++filled;
    }
    return filled;
}

TEST_F(ControlLook, ProgressBarFillsItsClampedFractionFromTheLeadingEdge) {
    auto* bar = add(new LPProgressBar(0, 4));
    bar->setFixedWidth(200);
    // With animation off, setValue repaints at once, so each grab below shows the final fill.
    bar->setAnimated(false);
    show();
    const double infinity = std::numeric_limits<double>::infinity();
    // Values are clamped to 0…1 of the 200-px width: 0.5 gives 100, anything at or below 0 gives
    // none, anything at or above 1 gives all, and NaN fills the whole bar.
    const struct {
        double value;
        int filled;
    } cases[] = {
        {0.5, 100}, {-0.2, 0}, {0, 0}, {1.7, 200}, {1, 200}, {infinity, 200}, {-infinity, 0}, {std::nan(""), 200},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.value);
        bar->setValue(entry.value);
        const QImage image = grab(bar);
        ASSERT_EQ(image.size(), QSize(200, 4));
        EXPECT_EQ(filledPixels(image), entry.filled);
        // The fill, where there is one, starts at the leading edge.
        if (entry.filled > 0) {
            EXPECT_TRUE(nearerTo(image.pixelColor(0, 2), LP::C::accent, LP::C::track));
        }
        // The last column, 199, is accent only for a full bar, so a fill that overshoots or stops
        // short shows here.
        EXPECT_TRUE(nearerTo(image.pixelColor(199, 2), entry.filled == 200 ? LP::C::accent : LP::C::track,
                             entry.filled == 200 ? LP::C::track : LP::C::accent));
    }
}

TEST_F(ControlLook, ProgressBarSlidesLinearlyOverHalfASecond) {
    auto* bar = add(new LPProgressBar(0, 4));
    bar->setFixedWidth(200);
    show();
    // Animation is on by default here, so setValue only starts the slide.
    bar->setValue(1);
    // Nothing has moved before the animation's first step.
    EXPECT_EQ(filledPixels(grab(bar)), 0);
    auto* slide = bar->findChild<QVariantAnimation*>();
    ASSERT_NE(slide, nullptr);
    EXPECT_EQ(slide->duration(), 500);
    // Setting the animation's time by hand shows the fill is linear in time: 250 of 500 ms gives
    // 100 px, and 100 ms gives 100 / 500 × 200 = 40, even when going back.
    slide->setCurrentTime(250);
    EXPECT_EQ(filledPixels(grab(bar)), 100);
    slide->setCurrentTime(100);
    EXPECT_EQ(filledPixels(grab(bar)), 40);
    QTRY_COMPARE(filledPixels(grab(bar)), 200);
}

// A picker of three options, with the ideal width of each segment.
class SegmentedLook : public ControlLook {
protected:
    std::vector<LPSegmented::Option> options() const {
        return {{0, QStringLiteral("Кратко")}, {1, QStringLiteral("Читаемый текст")}, {2, QStringLiteral("Дословно")}};
    }
    // Each segment is its title's width in the 12.5 font, medium when selected and regular
    // otherwise, plus 28 of padding.
    static int idealWidth(const QString& title, bool selected) {
        return QFontMetrics(LP::font(12.5, selected ? LP::Weight::medium : LP::Weight::regular))
                   .horizontalAdvance(title) +
               28;
    }
    // A point inside the padding of segment `index`, clear of its title.
    static QPoint paddingPoint(LPSegmented* picker, int index) {
        // Segments start after a 2-px inset and stand 2 px apart, and the point is 5 px into the
        // left padding of segment index. Widths depend on the current selection, so the point must
        // be recomputed after it changes.
        int left = 2;
        for (int before = 0; before < index; ++before) {
            const auto option = before;
            left += idealWidth(titles[option], picker->selection() == option) + 2;
        }
        return {left + 5, picker->height() / 2};
    }
    static inline const QString titles[] = {QStringLiteral("Кратко"), QStringLiteral("Читаемый текст"),
                                            QStringLiteral("Дословно")};
};

TEST_F(SegmentedLook, AClickWritesItsSegmentsValueEvenWhenAlreadyChosen) {
    auto* picker = add(new LPSegmented(options(), 0, false));
    show();
    QSignalSpy written(picker, &LPSegmented::selectionWritten);
    // A click on segment 2 must write 2 once. The second click, recomputed because segment 0 is no
    // longer medium, must write again.
    QTest::mouseClick(picker, Qt::LeftButton, {}, paddingPoint(picker, 2));
    ASSERT_EQ(written.count(), 1);
    EXPECT_EQ(written.at(0).at(0).toInt(), 2);
    EXPECT_EQ(picker->selection().toInt(), 2);
    QTest::mouseClick(picker, Qt::LeftButton, {}, paddingPoint(picker, 2));
    ASSERT_EQ(written.count(), 2);
    EXPECT_EQ(written.at(1).at(0).toInt(), 2);
    // The owner's own write is shown but not reported back.
    picker->setSelection(1);
    EXPECT_EQ(written.count(), 2);
    EXPECT_EQ(picker->selection().toInt(), 1);
}

TEST_F(SegmentedLook, ItsWidthIsTheSegmentsIdealWidthsWithSpacingAndPaddingAndItNeverStretches) {
    auto* picker = add(new LPSegmented(options(), 1, false));
    auto* empty = add(new LPSegmented({}, 0, false));
    show();
    // Segment 1 is the selected one and so is measured in medium; three segments have two 2-px
    // gaps, and the well adds 2 px on each side.
    const int expected =
        idealWidth(titles[0], false) + idealWidth(titles[1], true) + idealWidth(titles[2], false) + 2 * (3 - 1) + 4;
    EXPECT_EQ(picker->sizeHint().width(), expected);
    EXPECT_EQ(picker->width(), expected);
    // 380 is the width the layout offers, so matching sizeHint while under it shows the picker
    // does not stretch.
    EXPECT_LT(picker->width(), 380);
    EXPECT_EQ(picker->height(), QFontMetrics(LP::font(12.5)).height() + 8 + 4);
    // No options: an empty well, with no crash on a click.
    EXPECT_EQ(empty->width(), 4);
    QTest::mouseClick(empty, Qt::LeftButton, {}, QPoint(1, 1));
}

TEST_F(SegmentedLook, ASelectionMatchingNoOptionShowsNoMarkAndRegularSecondaryTitles) {
    auto* picker = add(new LPSegmented(options(), 7, true));
    show();
    const QImage image = grab(picker);
    // Inside the well (clear of its rounded corners) nothing is white.
    const QRect well = image.rect().adjusted(7, 3, -7, -3);
    for (int y = well.top(); y <= well.bottom(); ++y) {
        for (int x = well.left(); x <= well.right(); ++x) ASSERT_GT(distance(image.pixelColor(x, y), Qt::white), 8);
    }
    int left = 2;
    // With nothing selected every title is measured regular, and its strongest pixel must be the
    // secondary ink.
    for (const QString& title : titles) {
        SCOPED_TRACE(title.toStdString());
        const QRect segment(left, 2, idealWidth(title, false), image.height() - 4);
        EXPECT_TRUE(near(strongestPixel(image, segment, LP::C::segmentWell), LP::C::inkSecond));
        left += segment.width() + 2;
    }
    // left has passed the last 2-px gap, so taking it off and adding the 2-px right inset gives
    // the full width.
    EXPECT_EQ(picker->width(), left - 2 + 2);
}

TEST_F(SegmentedLook, AGivenWidthIsSharedEquallyButNeverCutsATitle) {
    auto* shared = add(new LPSegmented({{0, QStringLiteral("Быстро")}, {1, QStringLiteral("Точно")}}, 1, false));
    shared->setSharedWidth(220);
    auto* narrow = add(new LPSegmented({{0, titles[0]}, {1, titles[1]}}, 0, false));
    narrow->setSharedWidth(60);
    show();
    EXPECT_EQ(shared->width(), 220);
    // Two segments of (220 - 4 - 2) / 2: the mark fills the second up to its end.
    const QImage image = grab(shared);
    // That is 107 px each: segment 1 starts at 2 + 107 + 2 = 111, so x = 115 and x = 214 lie on
    // the mark, while x = 105 in segment 0 shows the bare well.
    EXPECT_TRUE(near(image.pixelColor(2 + 107 + 2 + 4, image.height() / 2), LP::C::paper));
    EXPECT_TRUE(near(image.pixelColor(220 - 2 - 4, image.height() / 2), LP::C::paper));
    EXPECT_TRUE(near(image.pixelColor(2 + 107 - 4, image.height() / 2), LP::C::segmentWell));
    QSignalSpy written(shared, &LPSegmented::selectionWritten);
    // x = 100 lies in segment 0, which must be written, and the shared width must hold even though
    // the titles' weights swap.
    QTest::mouseClick(shared, Qt::LeftButton, {}, QPoint(100, image.height() / 2));
    ASSERT_EQ(written.count(), 1);
    EXPECT_EQ(written.at(0).at(0).toInt(), 0);
    EXPECT_EQ(shared->width(), 220);
    // Too narrow a width: every segment is as wide as the widest title needs.
    EXPECT_EQ(narrow->width(), 2 * idealWidth(titles[1], true) + 2 + 4);
    // A shared width of 0 goes back to per-segment ideal widths, with the selected segment 0 in
    // medium.
    narrow->setSharedWidth(0);
    EXPECT_EQ(narrow->sizeHint().width(), idealWidth(titles[0], true) + idealWidth(titles[1], false) + 2 + 4);
}

TEST_F(SegmentedLook, TheMarkJumpsWithoutAnimationAndSlidesWithIt) {
    auto* jumping = add(new LPSegmented(options(), 0, false));
    auto* sliding = add(new LPSegmented(options(), 0, true));
    show();
    for (LPSegmented* picker : {jumping, sliding}) {
        // Both pickers start with the mark on segment 0 before 2 is chosen; the third constructor
        // argument is the only difference between them.
        EXPECT_TRUE(near(grab(picker).pixelColor(paddingPoint(picker, 0)), LP::C::paper));
        picker->setSelection(2);
    }
    // Without animation the mark is at the new segment in the very next grab.
    EXPECT_TRUE(near(grab(jumping).pixelColor(paddingPoint(jumping, 2)), LP::C::paper));
    EXPECT_TRUE(near(grab(jumping).pixelColor(paddingPoint(jumping, 0)), LP::C::segmentWell));
    // With it, the mark still stands where it was, then arrives.
    EXPECT_TRUE(near(grab(sliding).pixelColor(paddingPoint(sliding, 2)), LP::C::segmentWell));
    QTRY_VERIFY(near(grab(sliding).pixelColor(paddingPoint(sliding, 2)), LP::C::paper));
    EXPECT_TRUE(near(grab(sliding).pixelColor(paddingPoint(sliding, 0)), LP::C::segmentWell));
}

TEST_F(SegmentedLook, TheTypedPickerHandsBackItsValueType) {
    enum class Mode { summary, readable, verbatim };
    LPTypedSegmented<Mode> typed({{Mode::summary, "Кратко"}, {Mode::readable, "Текст"}, {Mode::verbatim, "Дословно"}},
                                 Mode::readable, false);
    add(typed.widget());
    show();
    std::vector<Mode> chosen;
    typed.onChosen(&window_, [&chosen](Mode mode) { chosen.push_back(mode); });
    // The setSelection call must not reach the callback; only the click, 6 px from the right edge
    // and so in the last segment, is reported.
    typed.setSelection(Mode::summary);
    QTest::mouseClick(typed.widget(), Qt::LeftButton, {}, QPoint(typed.widget()->width() - 6, 10));
    EXPECT_EQ(chosen, std::vector<Mode>{Mode::verbatim});
    EXPECT_EQ(typed.widget()->selection().value<Mode>(), Mode::verbatim);
}

TEST_F(ControlLook, CaptionIsUpperCasedInEveryScriptAndTrackedInTheCaptionInk) {
    // Upper-casing must follow full Unicode rules, so ß becomes the two letters SS and the text
    // grows.
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {{"итоги", "ИТОГИ"}, {"straße", "STRASSE"}, {"Speakers · спикеры", "SPEAKERS · СПИКЕРЫ"}};
    for (const auto& entry : cases) {
        LPCaption caption(QString::fromUtf8(entry.text));
        EXPECT_EQ(caption.text(), QString::fromUtf8(entry.shown));
    }
    auto* caption = add(new LPCaption("итоги"));
    show();
    // QFontInfo reports the font actually resolved, so these checks need Inter to be available to
    // the application.
    const QFontInfo info(caption->font());
    EXPECT_EQ(info.family(), QStringLiteral("Inter"));
    EXPECT_EQ(info.pixelSize(), 12);
    EXPECT_EQ(info.weight(), 600);
    EXPECT_EQ(caption->font().letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_NEAR(caption->font().letterSpacing(), 0.92, 0.02);
    EXPECT_TRUE(near(strongestPixel(grab(caption), caption->rect(), LP::C::paper), LP::C::inkFourth));
}

TEST_F(ControlLook, SwitchRowWritesItsValueAndShowsANoteOnlyWhenGiven) {
    auto* bare = add(new LPSwitchRow("Запускать при входе", false));
    const QString note =
        "Окно открывается при запуске программы, а значок остаётся в строке меню, пока программа "
        "работает в фоне.";
    auto* noted = add(new LPSwitchRow("Показывать окно", true, note));
    show();

    // Without a note no LPText child is created at all, not merely a hidden one.
    EXPECT_EQ(bare->noteText(), nullptr);
    EXPECT_EQ(bare->findChild<LPText*>(), nullptr);
    ASSERT_NE(noted->noteText(), nullptr);
    LPText* shownNote = noted->noteText();
    EXPECT_EQ(shownNote->text(), note);
    EXPECT_EQ(shownNote->font(), LP::font(13));
    EXPECT_TRUE(near(strongestPixel(grab(shownNote), shownNote->rect(), LP::C::paper), LP::C::inkThird));
    // Two lines stand 3 px further apart than the font's own lines.
    const QString twoLines = "Окно открывается при запуске.\nЗначок остаётся в строке меню.";
    // setNote must update the same LPText, since shownNote is used again below.
    noted->setNote(twoLines);
    // Two lines have one gap between them, so the note is exactly 3 px taller than a plain LPText
    // with the same text, font and colour.
    EXPECT_EQ(shownNote->heightForWidth(360), LPText(twoLines, LP::font(13), LP::C::inkThird).heightForWidth(360) + 3);
    // The note sits 6 below the switch.
    LPSwitch* control = noted->switchControl();
    // The gap is measured from the switch's bottom edge, mapped into the row, to the note's top.
    EXPECT_EQ(shownNote->y() - (control->mapTo(noted, QPoint(0, 0)).y() + control->height()), 6);

    // The track: accent when on, the control edge when off.
    EXPECT_TRUE(near(grab(control).pixelColor(4, 11), LP::C::accent));
    // On the off switch, x = 34 is bare track and x = 11 is the white knob; after the click the
    // knob is at x = 27 and x = 4 shows accent.
    EXPECT_TRUE(near(grab(bare->switchControl()).pixelColor(34, 11), LP::C::edgeControl));
    EXPECT_TRUE(near(grab(bare->switchControl()).pixelColor(11, 11), Qt::white));

    QSignalSpy toggled(bare, &LPSwitchRow::toggled);
    // A click with no position lands at the switch's centre; setOn from code changes the state but
    // must not emit toggled.
    QTest::mouseClick(bare->switchControl(), Qt::LeftButton);
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_TRUE(toggled.at(0).at(0).toBool());
    EXPECT_TRUE(bare->isOn());
    // The knob moved at once.
    EXPECT_TRUE(near(grab(bare->switchControl()).pixelColor(27, 11), Qt::white));
    EXPECT_TRUE(near(grab(bare->switchControl()).pixelColor(4, 11), LP::C::accent));
    bare->setOn(false);
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_FALSE(bare->isOn());
}

TEST_F(ControlLook, DividerIsOneRowOfTheRowEdgeAcrossTheOfferedWidth) {
    auto* divider = add(new LPDivider);
    show();
    // 380 is the window's 400 less its two 10-px margins.
    EXPECT_EQ(divider->size(), QSize(380, 1));
    const QImage image = grab(divider);
    EXPECT_TRUE(near(image.pixelColor(0, 0), LP::C::edgeRow));
    EXPECT_TRUE(near(image.pixelColor(379, 0), LP::C::edgeRow));
}

TEST_F(ControlLook, OriginBadgeIsPaddedTextInsideAnOutline) {
    const QString longTitle = "Запись экрана совещания отдела продаж за третий квартал";
    auto* badge = add(new LPOriginBadge("Telegram"));
    auto* longBadge = add(new LPOriginBadge(longTitle));
    show();
    const QFontMetrics metrics(LP::font(12.5));
    EXPECT_EQ(QFontInfo(badge->font()).pixelSize(), 13);
    EXPECT_EQ(QFontInfo(badge->font()).weight(), 400);
    // Six px of padding on each side make the +12, and the long title must not be shortened in the
    // sizeHint.
    EXPECT_EQ(badge->size(), QSize(metrics.horizontalAdvance("Telegram") + 12, metrics.height()));
    EXPECT_EQ(longBadge->sizeHint(), QSize(metrics.horizontalAdvance(longTitle) + 12, metrics.height()));
    const QImage image = grab(badge);
    const int middle = badge->height() / 2;
    EXPECT_TRUE(near(image.pixelColor(0, middle), LP::C::edgeControl));
    EXPECT_TRUE(near(image.pixelColor(badge->width() - 1, middle), LP::C::edgeControl));
    EXPECT_TRUE(near(image.pixelColor(3, middle), LP::C::paper));
    const QRect inside = badge->rect().adjusted(6, 2, -6, -2);
    EXPECT_TRUE(near(strongestPixel(image, inside, LP::C::paper), LP::C::inkFourth));
}

TEST_F(ControlLook, SpinnerTurnsInItsTintOnlyWhileShown) {
    auto* spinner = add(new LPSpinner(LP::C::inkThird));
    show();
    EXPECT_EQ(spinner->size(), QSize(16, 16));
    EXPECT_TRUE(spinner->isTurning());
    EXPECT_TRUE(near(strongestPixel(grab(spinner), spinner->rect(), LP::C::paper), LP::C::inkThird));
    const QImage before = grab(spinner);
    // Successive grabs must differ, which shows the spinner is turning; QTRY_VERIFY retries until
    // they do.
    QTRY_VERIFY(grab(spinner) != before);
    spinner->hide();
    EXPECT_FALSE(spinner->isTurning());
}

}  // namespace
}  // namespace lorvane
