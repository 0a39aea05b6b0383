/*
 * Tests stageLine and the WorkingRow widget, which shows one queue entry as running, waiting or
 * failed. Three factories build QueueRow values for each kind. The stageLine cases need no widget,
 * while the fixture builds a real WorkingRow, shows it, and inspects its named children ("detail",
 * "fileName", "bar", "cancel", "remove") and its grabbed pixels. The fixture's Localizer is built
 * on the base fixture's settings, so switching its language partway through a test checks that the
 * live widget's texts follow.
 */
#include "../Widgets/PixelChecks.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/ProcessingQueueBridge.h"
#include "Lorvane/UI/Library/SymbolIcon.h"
#include "Lorvane/UI/Library/WorkingRow.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPProgressBar.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "Support/ApplicationStoresTest.h"

#include <QAbstractButton>
#include <QTest>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::near;

// Builds a running row with a fixed file name and a fresh random id; leaves sets leavesTheMachine,
// which adds the language-model suffix to the stage line.
QueueRow running(std::string stage, std::optional<double> fraction, bool leaves = false) {
    QueueRow row;
    row.id = platform::UUID::random();
    row.fileName = "interview.m4a";
    row.kind = QueueRow::Kind::running;
    row.stage = std::move(stage);
    row.fraction = fraction;
    row.leavesTheMachine = leaves;
    return row;
}

// Only the id and file name are set, so kind keeps its default, which WorkingRow shows as queued.
QueueRow waiting() {
    QueueRow row;
    row.id = platform::UUID::random();
    row.fileName = "queued.mp3";
    return row;
}

// Starts from waiting() to get an id and a name, then switches the kind to failed and attaches the
// message.
QueueRow failed(std::string message) {
    QueueRow row = waiting();
    row.kind = QueueRow::Kind::failed;
    row.message = std::move(message);
    return row;
}

TEST(StageLine, ShowsThePercentageOnlyForAKnownFractionAboveZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The percentage is rounded to the nearest whole number, with halves going up: 0.004 gives 0%,
    // 0.005 gives 1% and 0.125 gives 13%. A missing fraction, exactly 0, NaN and negative values
    // drop the percentage entirely, yet 0.004 still shows "0%" because it is above zero. In the
    // English cases only the suffix is translated; the stage text passes through as given.
    const struct {
        std::optional<double> fraction;
        bool leaves;
        InterfaceLanguage language;
        std::string expected;
    } cases[] = {
        {std::nullopt, false, InterfaceLanguage::russian, "Распознаю"},
        {0.0, false, InterfaceLanguage::russian, "Распознаю"},
        {0.426, false, InterfaceLanguage::russian, "Распознаю — 43%"},
        {0.004, false, InterfaceLanguage::russian, "Распознаю — 0%"},
        {0.005, false, InterfaceLanguage::russian, "Распознаю — 1%"},
        {0.125, false, InterfaceLanguage::russian, "Распознаю — 13%"},
        {1.0, false, InterfaceLanguage::russian, "Распознаю — 100%"},
        {nan, false, InterfaceLanguage::russian, "Распознаю"},
        {-0.5, false, InterfaceLanguage::russian, "Распознаю"},
        {0.426, true, InterfaceLanguage::russian, "Распознаю — 43% · текст уходит в языковую модель"},
        {0.426, true, InterfaceLanguage::english, "Распознаю — 43% · the text goes to a language model"},
        {std::nullopt, true, InterfaceLanguage::english, "Распознаю · the text goes to a language model"},
    };
    for (const auto& c : cases) {
        // Streaming the expected string names the failing case, which the loop alone would not.
        EXPECT_EQ(stageLine(running("Распознаю", c.fraction, c.leaves), c.language), c.expected) << c.expected;
    }
}

class WorkingRowTest : public testing::ApplicationStoresTest {
protected:
    // cancelAllHandler is static, so a handler installed by one test is cleared here before the
    // next test runs.
    ~WorkingRowTest() override { ProcessingQueueBridge::cancelAllHandler = nullptr; }

    WorkingRow& show(const QueueRow& row, int width = 600) {
        // The dismiss callback only counts calls, so tests can check that Remove fires it and
        // Cancel does not.
        row_ = std::make_unique<WorkingRow>(row, localizer, [this] { ++dismissed; });
        // Uses heightForWidth when the row reports a positive one and falls back to the size hint
        // otherwise, so a wrapping row gets its wrapped height at the given width.
        row_->resize(width, row_->heightForWidth(width) > 0 ? row_->heightForWidth(width) : row_->sizeHint().height());
        row_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(row_.get()));
        return *row_;
    }
    QString detail() { return row_->findChild<LPText*>("detail")->text(); }
    QAbstractButton* button(const char* name) { return row_->findChild<QAbstractButton*>(name); }
    SymbolIcon* icon() { return row_->findChild<SymbolIcon*>(); }
    QColor backgroundPixel() { return row_->grab().toImage().pixelColor(2, 2); }

    Localizer localizer{settings};
    std::unique_ptr<WorkingRow> row_;
    int dismissed = 0;
};

TEST_F(WorkingRowTest, RunningRowShowsTheBarTheStageAndCancel) {
    WorkingRow& row = show(running("Распознаю", 0.426));
    // A running row paints a tinted background, unlike waiting and failed rows, which show the
    // paper colour.
    EXPECT_TRUE(near(backgroundPixel(), QColor(0xFD, 0xFB, 0xF7)));
    EXPECT_EQ(icon()->symbol(), LP::Symbol::clock);
    EXPECT_EQ(icon()->colour(), LP::C::accent);
    auto* bar = row.findChild<LPProgressBar*>("bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_DOUBLE_EQ(bar->value(), 0.426);
    EXPECT_EQ(bar->height(), 4);
    EXPECT_EQ(detail(), "Распознаю — 43%");
    auto* name = row.findChild<LPText*>("fileName");
    // Looks for the name's ink within its own geometry, measured against the working-row
    // background.
    const QColor nameInk = testing::strongestPixel(row.grab().toImage(), name->geometry(), LP::C::rowWorking);
    EXPECT_TRUE(near(nameInk, QColor(71, 68, 63)));
    ASSERT_NE(button("cancel"), nullptr);
    EXPECT_EQ(button("cancel")->text(), "Отменить");
    EXPECT_EQ(button("remove"), nullptr);

    // Switching language after construction must retitle the button already on screen.
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(button("cancel")->text(), "Cancel");
}

TEST_F(WorkingRowTest, BarStandsAtASliverWithoutAFraction) {
    WorkingRow& row = show(running("Готовлю", std::nullopt));
    // Without a fraction the bar still shows a 0.03 sliver, and the detail carries only the stage,
    // as stageLine gives.
    EXPECT_DOUBLE_EQ(row.findChild<LPProgressBar*>("bar")->value(), 0.03);
    EXPECT_EQ(detail(), "Готовлю");
}

TEST_F(WorkingRowTest, CancelCallsTheInstalledHandlerOnceAndNothingWithoutOne) {
    show(running("Распознаю", 0.5));
    QTest::mouseClick(button("cancel"), Qt::LeftButton);  // none installed: nothing happens
    int cancels = 0;
    // Captures cancels by reference; the fixture destructor clears the handler before anything
    // else could call it.
    ProcessingQueueBridge::cancelAllHandler = [&] { ++cancels; };
    QTest::mouseClick(button("cancel"), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    // Cancel goes through the bridge handler, not through the row's dismiss callback.
    EXPECT_EQ(dismissed, 0);
}

TEST_F(WorkingRowTest, WaitingRowShowsOnlyQueued) {
    show(waiting());
    EXPECT_EQ(detail(), "В очереди");
    EXPECT_EQ(icon()->symbol(), LP::Symbol::clock);
    EXPECT_EQ(icon()->colour(), LP::C::glyphMuted);
    // findChild returning null means a waiting row has no button and no bar at all, not merely
    // hidden ones.
    EXPECT_EQ(row_->findChild<QAbstractButton*>(), nullptr);
    EXPECT_EQ(row_->findChild<LPProgressBar*>(), nullptr);
    EXPECT_TRUE(near(backgroundPixel(), LP::C::paper));
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(detail(), "Queued");
}

TEST_F(WorkingRowTest, FailedRowWrapsItsWholeMessageAndOffersRemove) {
    const std::string message(500, 'x');
    // The message is a 40-character word, a space and a 500-character run, so 40 + 1 + 500 = 541
    // characters must reach the detail intact.
    WorkingRow& row = show(failed(std::string(40, 'y').append(" ").append(message)), 600);
    EXPECT_EQ(icon()->symbol(), LP::Symbol::xmarkCircle);
    EXPECT_EQ(icon()->colour(), LP::C::error);
    EXPECT_EQ(button("cancel"), nullptr);
    EXPECT_TRUE(near(backgroundPixel(), LP::C::paper));
    auto* text = row.findChild<LPText*>("detail");
    EXPECT_EQ(text->text().size(), 541);
    EXPECT_EQ(text->shownText(), text->text());  // nothing elided
    // The unbreakable 500-character run must not make the row's minimum width exceed 600, so the
    // text has to wrap within the width.
    EXPECT_LE(row.minimumSizeHint().width(), 600);
    // A narrower width needs more lines and so a greater height, which is how the wrap is
    // detected.
    EXPECT_GT(row.heightForWidth(600), row.heightForWidth(2000));  // it wraps

    ASSERT_NE(button("remove"), nullptr);
    EXPECT_EQ(button("remove")->text(), "Убрать из списка");
    // Unlike Cancel, Remove goes through the row's dismiss callback.
    QTest::mouseClick(button("remove"), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(button("remove")->text(), "Remove from list");
}

TEST_F(WorkingRowTest, AProgressTickUpdatesTheRowInPlaceAndAChangeOfKindRebuildsIt) {
    QueueRow row = running("Распознаю", 0.1);
    WorkingRow& widget = show(row);
    auto* bar = widget.findChild<LPProgressBar*>("bar");
    row.fraction = 0.6;
    // Same kind, new fraction: setRow must keep the existing bar, which is checked by pointer
    // identity.
    widget.setRow(row);
    EXPECT_EQ(widget.findChild<LPProgressBar*>("bar"), bar);
    EXPECT_DOUBLE_EQ(bar->value(), 0.6);
    EXPECT_EQ(detail(), "Распознаю — 60%");

    row.kind = QueueRow::Kind::failed;
    row.message = "Файл повреждён";
    widget.setRow(row);
    // A change of kind rebuilds the children; processing events lets the rebuild finish before the
    // children are looked up.
    QCoreApplication::processEvents();
    EXPECT_EQ(widget.findChild<LPProgressBar*>(), nullptr);
    EXPECT_EQ(detail(), "Файл повреждён");
    EXPECT_NE(button("remove"), nullptr);
}

TEST_F(WorkingRowTest, ALongFileNameIsElidedBeforeTheCancelButton) {
    QueueRow row = running("Распознаю", 0.5);
    // 300 letters plus the extension cannot fit in a row 500 wide next to the button, so the name
    // has to be elided.
    row.fileName = std::string(300, 'n').append(".m4a");
    WorkingRow& widget = show(row, 500);
    auto* name = widget.findChild<LPText*>("fileName");
    EXPECT_NE(name->shownText(), name->text());
    // The name's right edge, mapped into row coordinates, must lie left of the cancel button's
    // left edge, so the name never runs under the button.
    EXPECT_LT(name->mapTo(&widget, QPoint(name->width(), 0)).x(), button("cancel")->mapTo(&widget, QPoint()).x());
}

}  // namespace
}  // namespace lorvane
