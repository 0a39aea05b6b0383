/*
 * Tests for the readable and verbatim reading panes. show() sizes a pane to 784 by 600, shows it
 * and waits until it is exposed. It then keeps the pane in shown_, so showing the next pane
 * destroys the one before. verbatim() puts the record into the model as the open record before
 * building its pane. texts() and gutters() read only the rows the list has made, which for short
 * transcripts is every row. The tests cover speaker labels and paragraph splitting, time codes,
 * the verbatim note and its rule, rows made only near the view, and scrolling to a model target.
 */
#include "../../App/Model/AppModelFixture.h"
#include "../Widgets/PixelChecks.h"
#include "Lorvane/UI/Transcript/PreciseTimecode.h"
#include "Lorvane/UI/Transcript/ReadablePane.h"
#include "Lorvane/UI/Transcript/TimedRowList.h"
#include "Lorvane/UI/Transcript/VerbatimPane.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "Support/EventWait.h"
#include "Transcript/TranscriptFixtures.h"
#include "TranscriptScreenFixtures.h"

#include <QFontMetrics>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::near;

class ReadingPaneTest : public testing::AppModelTest {
protected:
    template <typename Pane>
    Pane& show(std::unique_ptr<Pane> pane) {
        pane->resize(784, 600);
        pane->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        Pane& shown = *pane;
        shown_ = std::move(pane);
        return shown;
    }
    ReadablePane& readable(const TranscriptRecord& record) { return show(std::make_unique<ReadablePane>(record)); }
    VerbatimPane& verbatim(const TranscriptRecord& record) {
        model().setOpenRecord(record);
        return show(std::make_unique<VerbatimPane>(record, model(), localizer));
    }
    static QStringList texts(RowListScrollArea& pane) {
        QStringList result;
        for (const auto& [index, row] : pane.list()->madeRows()) result << row.text->text();
        return result;
    }
    static QStringList gutters(RowListScrollArea& pane) {
        QStringList result;
        for (const auto& [index, row] : pane.list()->madeRows()) result << row.gutter->text();
        return result;
    }

    std::unique_ptr<QWidget> shown_;
};

TEST_F(ReadingPaneTest, ReadablePaneShowsTheReadableTextOrTheSegments) {
    TranscriptRecord record = testing::recordOf(testing::twoSpeakerTranscript());
    ReadablePane& segments = readable(record);
    // Named speakers by name, others by id; the polished wording, else the text with its glossary.
    EXPECT_EQ(texts(segments),
              (QStringList{"Анна & Ко. Привет, коллеги! Начнём с бюджета.", "B. Да, давайте Kubernetes."}));
    EXPECT_EQ(gutters(segments), (QStringList{"0:00", "0:04"}));
    const TimedRowList::RowViews first = segments.list()->madeRows().at(0);
    EXPECT_EQ(first.text->font().family(), LP::serifFamily());
    // The code is right-aligned in its 46-px box, 22 px before the text.
    EXPECT_EQ(first.gutter->geometry().right() + 1, first.text->x() - 22);
    EXPECT_EQ(first.text->x() - segments.list()->columnLeft(), 46 + 22);

    // The readable text is split at blank lines. Each paragraph loses its outer spaces, tabs and
    // carriage return, while the inner tab stays.
    record.transcript.setReadable(ReadableVersion{"Первый абзац.\n\n  Второй\tабзац. \r\n", "m", 1, now});
    ReadablePane& paragraphs = readable(record);
    EXPECT_EQ(texts(paragraphs), (QStringList{"Первый абзац.", "Второй\tабзац."}));
    EXPECT_EQ(paragraphs.list()->madeRows().at(0).text->x() - paragraphs.list()->columnLeft(), 46 + 22)
        << "paragraphs keep the segments' left edge";

    // Lines holding only whitespace give no paragraphs and so no rows.
    record.transcript.setReadable(ReadableVersion{"\n \n\t\n", "m", 1, now});
    EXPECT_EQ(readable(record).list()->rowCount(), 0u);

    // A start of 59.6 s reads as a whole minute.
    TranscriptRecord late = testing::recordOf(testing::makeTranscript({testing::word("поздно", 59.6, 60.2)}));
    // The start is rounded, not cut: 59.6 s becomes 60 s, shown as 1:00.
    EXPECT_EQ(gutters(readable(late)), QStringList{"1:00"});
}

TEST_F(ReadingPaneTest, VerbatimPaneShowsTheRecognisedWordsUnderItsNote) {
    const TranscriptRecord record = testing::recordOf(testing::twoSpeakerTranscript());
    VerbatimPane& pane = verbatim(record);
    // Verbatim rows hold the recognised words rather than the polished wording. Codes use
    // two-digit minutes and seconds with tenths.
    EXPECT_EQ(texts(pane), (QStringList{"Привет, коллеги. Начнём с <бюджета>.", "Да, давайте кубер."}));
    EXPECT_EQ(gutters(pane), (QStringList{"00:00.0", "00:04.0"}));
    EXPECT_EQ(pane.list()->madeRows().at(0).gutter->font(),
              LP::font(11.5, LP::Weight::regular, LP::Design::monospaced));

    auto* note = pane.list()->findChild<VerbatimNote*>();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), "Сырой вывод модели, без правок. Для цитат и сверки.");
    const QRect rule = note->ruleRect();
    // The rule under the note is as wide as the note's text in the 12.5 font and 1 px high.
    EXPECT_EQ(rule.width(), QFontMetrics(LP::font(12.5)).horizontalAdvance(note->text()));
    EXPECT_EQ(rule.height(), 1);
    const QImage image = pane.grab().toImage();
    const QPoint onRule = note->mapTo(&pane, rule.center());
    // The rule's centre is drawn in the row edge colour. 3 px past its right end the pixel is
    // paper, so the rule stops at the text's width.
    EXPECT_TRUE(near(image.pixelColor(onRule), LP::C::edgeRow));
    EXPECT_TRUE(near(image.pixelColor(note->mapTo(&pane, QPoint(rule.right() + 3, rule.top()))), LP::C::paper));

    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(note->text(), "Raw model output, unedited. For quoting and checking.");
    // Switch back so later tests in this run see Russian texts.
    localizer.setLanguage(InterfaceLanguage::russian);

    // No segments: the note only.
    const TranscriptRecord empty = testing::recordOf(testing::makeTranscript({}));
    VerbatimPane& bare = verbatim(empty);
    EXPECT_EQ(bare.list()->rowCount(), 0u);
    EXPECT_TRUE(bare.list()->findChild<VerbatimNote*>()->isVisible());
}

TEST_F(ReadingPaneTest, VerbatimRowsAreMadeOnlyNearTheView) {
    // Of 5000 rows, between 5 and 100 are made. After scrolling to the end, row 4999 exists and
    // the count is still under 100, so rows far from the view are not kept.
    const TranscriptRecord record = testing::recordOf(testing::longTranscript(5000));
    VerbatimPane& pane = verbatim(record);
    EXPECT_EQ(pane.list()->rowCount(), 5000u);
    EXPECT_GT(pane.list()->madeRows().size(), 5u);
    EXPECT_LT(pane.list()->madeRows().size(), 100u);
    pane.verticalScrollBar()->setValue(pane.verticalScrollBar()->maximum());
    EXPECT_TRUE(pane.list()->madeRows().count(4999));
    EXPECT_LT(pane.list()->madeRows().size(), 100u);
}

TEST_F(ReadingPaneTest, VerbatimPaneScrollsToTheTargetAndClearsIt) {
    const TranscriptRecord record = testing::recordOf(testing::longTranscript(400));
    // The target present when the pane appears is not its to act on.
    model().setOpenRecord(record);
    model().setScrollTarget(7);
    VerbatimPane& pane = verbatim(record);
    QTest::qWait(50);
    EXPECT_EQ(model().scrollTarget(), 7);
    EXPECT_EQ(pane.verticalScrollBar()->value(), 0);

    const auto centreOf = [&](size_t index) {
        const TimedRowList::RowViews row = pane.list()->madeRows().at(index);
        return row.text->mapTo(pane.viewport(), QPoint(0, row.text->height() / 2)).y();
    };
    // A new target is consumed at once, being cleared to nullopt, and starts an animated scroll.
    // When it ends, row 120's text centre is within 1 px of the viewport's middle.
    model().setScrollTarget(120);
    EXPECT_EQ(model().scrollTarget(), std::nullopt);
    EXPECT_TRUE(pane.isScrolling());
    testing::processEventsPollingUntil([&] { return !pane.isScrolling(); });
    EXPECT_NEAR(centreOf(120), pane.viewport()->height() / 2, 1);

    // The same row again scrolls again.
    pane.verticalScrollBar()->setValue(0);
    // The target was cleared, so setting 120 again is a fresh change and scrolls again.
    model().setScrollTarget(120);
    EXPECT_TRUE(pane.isScrolling());
    testing::processEventsPollingUntil([&] { return !pane.isScrolling(); });
    EXPECT_NEAR(centreOf(120), pane.viewport()->height() / 2, 1);

    // The ends hold: the first row cannot come to the middle.
    model().setScrollTarget(0);
    testing::processEventsPollingUntil([&] { return !pane.isScrolling(); });
    EXPECT_EQ(pane.verticalScrollBar()->value(), 0);

    // No such row: nothing moves, and the target is still cleared.
    for (const int64_t missing : {int64_t{400}, int64_t{-1}}) {
        model().setScrollTarget(missing);
        EXPECT_FALSE(pane.isScrolling());
        EXPECT_EQ(pane.verticalScrollBar()->value(), 0);
        EXPECT_EQ(model().scrollTarget(), std::nullopt);
    }
}

}  // namespace
}  // namespace lorvane
