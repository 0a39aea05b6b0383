/*
 * Checks ExportScopeSheet, the panel of five ScopeRow ticks that chooses what an export includes,
 * at its 420 px width. The fixture hands the sheet a services bundle: a getter and a setter over
 * the test's own scope field, and cancel and save callbacks that append to the calls string, so
 * every answer the sheet gives shows up there in order. Tests find rows by the member each stands
 * for and click, key or close the sheet, then read scope, calls and the grabbed pixels.
 */
#include "../Widgets/PixelChecks.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Library/ExportScopeSheet.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "Support/ApplicationStoresTest.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QLayout>
#include <QTest>
#include <QWindow>
#include <memory>
#include <set>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::near;

class ExportScopeSheetTest : public testing::ApplicationStoresTest {
protected:
    ExportScopeSheetTest() {
        sheet = std::make_unique<ExportScopeSheet>(
            localizer, ExportScopeSheetServices{[this] { return scope; }, [this](ExportScope s) { scope = s; },
                                                [this] { calls += "cancel "; }, [this] { calls += "save "; }});
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    }
    // The order returned is the order the title test expects, default Russian titles first to
    // last.
    QList<ScopeRow*> rows() { return sheet->findChildren<ScopeRow*>(); }
    ScopeRow* row(ExportScope member) {
        for (ScopeRow* candidate : rows()) {
            if (candidate->member() == member) return candidate;
        }
        // A member with no row gives null, so a wrong member fails at the click rather than here.
        return nullptr;
    }

    Localizer localizer{settings};
    ExportScope scope = ExportScope::standard;
    std::string calls;
    std::unique_ptr<ExportScopeSheet> sheet;
};

TEST_F(ExportScopeSheetTest, ShowsTheStandardScopeAt420Wide) {
    EXPECT_EQ(sheet->width(), 420);
    EXPECT_EQ(sheet->height(), sheet->layout()->totalSizeHint().height());
    const QImage image = sheet->grab().toImage();
    for (ScopeRow* r : rows()) {
        const bool ticked = ExportScope::standard.contains(r->member());
        EXPECT_EQ(r->isTicked(), ticked);
        // x = 7 is taken as the middle of the tick box and x = 0 as its left border, both at the
        // row's vertical centre.
        const QPoint boxCentre = r->mapTo(sheet.get(), QPoint(7, r->height() / 2));
        const QPoint boxEdge = r->mapTo(sheet.get(), QPoint(0, r->height() / 2));
        if (ticked) {
            EXPECT_TRUE(near(image.pixelColor(boxEdge + QPoint(1, 0)), LP::C::accent)) << r->text().toStdString();
            // The white check, drawn thin and smoothed, in the middle of the box.
            const QColor mark =
                testing::strongestPixel(image, QRect(boxCentre - QPoint(3, 3), QSize(7, 7)), LP::C::accent);
            EXPECT_TRUE(testing::nearerTo(mark, Qt::white, LP::C::accent)) << mark.name().toStdString();
        } else {
            EXPECT_TRUE(near(image.pixelColor(boxCentre), LP::C::paper)) << r->text().toStdString();
            EXPECT_TRUE(near(image.pixelColor(boxEdge), LP::C::edgeControl)) << r->text().toStdString();
        }
    }
    QStringList titles;
    for (ScopeRow* r : rows()) titles << r->text();
    EXPECT_EQ(titles, (QStringList{"Конспект", "Читаемый текст", "Дословный текст", "Тайм-коды", "Имена говорящих"}));
}

TEST_F(ExportScopeSheetTest, AClickOnTheTitleOrTheSpaceBesideItFlipsThatMemberOnly) {
    ScopeRow* readable = row(ExportScope::readable);
    // x = 40 lies on the title; the next click, 3 px from the right edge, lies in the empty space
    // beside it, and both flip the same member.
    QTest::mouseClick(readable, Qt::LeftButton, {}, QPoint(40, readable->height() / 2));
    EXPECT_EQ(scope, ExportScope::standard | ExportScope::readable);
    QTest::mouseClick(readable, Qt::LeftButton, {}, QPoint(readable->width() - 3, readable->height() / 2));
    EXPECT_EQ(scope, ExportScope::standard);
    ScopeRow* summary = row(ExportScope::summary);
    QTest::mouseClick(summary, Qt::LeftButton, {}, QPoint(summary->width() - 3, summary->height() / 2));
    // Summary is part of the standard scope, so a click removes it.
    EXPECT_EQ(scope, ExportScope::standard - ExportScope::summary);
    EXPECT_FALSE(summary->isTicked());
}

TEST_F(ExportScopeSheetTest, EveryCombinationCanBeReachedAndSaveStaysEnabled) {
    std::set<int64_t> reached;
    scope = ExportScope();
    // The sheet reads the cleared scope only on refresh, so the rows start all unticked.
    sheet->refresh();
    // Walk a Gray code over the five members: each step flips one.
    for (int step = 1; step <= 32; ++step) {
        reached.insert(scope.rawValue);
        EXPECT_TRUE(sheet->findChild<QAbstractButton*>("save")->isEnabled());
        // The count of trailing zeros of 1, 2, 3, 4 … is 0, 1, 0, 2 …, the bit that changes
        // between neighbouring Gray codes. Each value is recorded before its flip, so 32 steps
        // record 32 states; at step 32 the count is 5 and nothing is flipped.
        const int bit = __builtin_ctz(step);
        if (bit < 5) {
            const ExportScope member(int64_t{1} << bit);
            row(member)->click();
        }
    }
    EXPECT_EQ(reached.size(), 32u);
}

TEST_F(ExportScopeSheetTest, KeysAndTheCloseButtonAnswerWithoutClosing) {
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    QTest::mouseClick(sheet->findChild<QAbstractButton*>("cancel"), Qt::LeftButton);
    QTest::mouseClick(sheet->findChild<QAbstractButton*>("save"), Qt::LeftButton);
    EXPECT_EQ(calls, "cancel save cancel save ");
    EXPECT_TRUE(sheet->isVisible());

    calls.clear();
    // A close asked for by the window manager only reports cancel; the sheet stays open until its
    // owner hides it.
    sheet->windowHandle()->close();  // as the window manager asks
    EXPECT_EQ(calls, "cancel ");
    EXPECT_TRUE(sheet->isVisible());
    // A plain hide does not call cancel, so cancel is not reported twice.
    sheet->hide();  // the presenter's answer
    EXPECT_EQ(calls, "cancel ");
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(ExportScopeSheetTest, ALanguageSwitchRetitlesEverything) {
    localizer.setLanguage(InterfaceLanguage::english);
    QStringList titles;
    for (ScopeRow* r : rows()) titles << r->text();
    EXPECT_EQ(titles, (QStringList{"Summary", "Readable text", "Verbatim text", "Timecodes", "Speaker names"}));
    QStringList texts;
    for (LPText* text : sheet->findChildren<LPText*>()) texts << text->text();
    EXPECT_EQ(texts,
              (QStringList{"What to include in the file", "This choice becomes the default for later exports."}));
    EXPECT_EQ(sheet->findChild<QAbstractButton*>("cancel")->text(), "Cancel");
    EXPECT_EQ(sheet->findChild<QAbstractButton*>("save")->text(), "Save…");
    // English texts of another length do not change the fixed width.
    EXPECT_EQ(sheet->width(), 420);
}

}  // namespace
}  // namespace lorvane
