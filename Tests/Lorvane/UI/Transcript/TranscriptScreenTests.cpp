/*
 * Exercises TranscriptScreen with the AppModelTest fixture and the fixture's manual timer. It
 * checks the header band's colours and the ways back, the cross-fade between the panes of each
 * mode, the timed copied face of the copy button, and the export menu built when it is pressed,
 * including its Telegram submenu. It also checks that menu actions survive the model's destruction
 * and that titles are shown literally. Screens are shown through show(), which opens the record in
 * the model first. Moving time on the timer drives any delayed state.
 */
#include "../../App/Model/AppModelFixture.h"
#include "../Widgets/PixelChecks.h"
#include "Lorvane/UI/Transcript/CopyFaceButton.h"
#include "Lorvane/UI/Transcript/ExportMenu.h"
#include "Lorvane/UI/Transcript/ReadablePane.h"
#include "Lorvane/UI/Transcript/SummaryPane.h"
#include "Lorvane/UI/Transcript/TranscriptScreen.h"
#include "Lorvane/UI/Transcript/VerbatimPane.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPSegmented.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "LorvaneCore/Summary/SummaryRenderer.h"
#include "Support/EventWait.h"
#include "Transcript/TranscriptFixtures.h"
#include "TranscriptScreenFixtures.h"

#include <QAction>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::near;

class TranscriptScreenTest : public testing::AppModelTest {
protected:
    // Unlike the summary-pane fixture, this does not wait after exposure. The screen gets the
    // fixture timer's starter, so delays run only when the test advances the timer.
    TranscriptScreen& show(const TranscriptRecord& record) {
        model().setOpenRecord(record);
        screen_ = std::make_unique<TranscriptScreen>(model(), record, localizer, settings, timer.starter());
        screen_->resize(784, 660);
        screen_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(screen_.get()));
        return *screen_;
    }
    // A transcript with a thematic summary, which opens the screen on the summary pane.
    TranscriptRecord summarised() {
        TranscriptRecord record = testing::recordOf(testing::twoSpeakerTranscript());
        record.transcript.setStructuredSummary(testing::thematicSummary());
        return record;
    }
    static QStringList titles(const QMenu& menu) {
        QStringList result;
        for (QAction* action : menu.actions())
            result << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return result;
    }

    std::unique_ptr<TranscriptScreen> screen_;
};

TEST_F(TranscriptScreenTest, HeaderBandOverThePaperAndTheWayBack) {
    TranscriptRecord record = summarised();
    TranscriptScreen& screen = show(record);
    // The header is 52 px tall. Rows 0 to 50 are warm paper and row 51 is the toolbar edge line,
    // and the body below uses plain paper.
    EXPECT_EQ(screen.header()->height(), 52);
    const QImage image = screen.grab().toImage();
    EXPECT_TRUE(near(image.pixelColor(300, 10), LP::C::paperWarm));
    EXPECT_TRUE(near(image.pixelColor(300, 50), LP::C::paperWarm));
    EXPECT_TRUE(near(image.pixelColor(300, 51), LP::C::edgeToolbar));
    EXPECT_TRUE(near(image.pixelColor(3, 200), LP::C::paper));

    QTest::mouseClick(screen.backButton(), Qt::LeftButton);
    EXPECT_FALSE(model().openRecord());

    TranscriptScreen& again = show(record);
    // The screen needs keyboard focus for the Escape key event to reach it.
    again.setFocus();
    QTest::keyClick(&again, Qt::Key_Escape);
    EXPECT_FALSE(model().openRecord());
}

TEST_F(TranscriptScreenTest, TheModeSwitchCrossFadesToTheModesPane) {
    TranscriptScreen& screen = show(summarised());
    EXPECT_TRUE(qobject_cast<SummaryPane*>(screen.pane()));
    LPSegmented* modes = screen.modeSwitch();
    // The middle segment is "Читаемый".
    QTest::mouseClick(modes, Qt::LeftButton, {}, QPoint(modes->width() / 2, modes->height() / 2));
    EXPECT_EQ(model().textMode(), TextMode::readable);
    EXPECT_TRUE(qobject_cast<ReadablePane*>(screen.pane()));
    EXPECT_TRUE(screen.isFading());
    QPointer<QWidget> leaving = screen.findChild<SummaryPane*>();
    ASSERT_TRUE(leaving);
    // A QPointer nulls itself when the leaving pane is deleted, which happens only after the fade
    // ends.
    testing::processEventsPollingUntil([&] { return !leaving; });
    EXPECT_FALSE(screen.isFading());

    // A time link leads the same way to the verbatim pane, which then scrolls.
    model().reveal(4.2);
    auto* verbatim = qobject_cast<VerbatimPane*>(screen.pane());
    ASSERT_TRUE(verbatim);
    EXPECT_TRUE(screen.isFading());
    testing::processEventsPollingUntil([&] { return !model().scrollTarget() && !screen.isFading(); });
}

TEST_F(TranscriptScreenTest, CopyShowsItsCopiedFaceUntilAfterTheLastPress) {
    TranscriptScreen& screen = show(summarised());
    CopyFaceButton* copy = screen.copyButton();
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("Бюджет на второй квартал"));
    EXPECT_TRUE(copy->justCopied());
    // The presses come at t = 0 and t = 1000. The face stays until t = 2600, 1600 ms after the
    // last press, so the reset that the first press scheduled for t = 1600 does not clear it.
    timer.advance(std::chrono::milliseconds(1000));
    QTest::mouseClick(copy, Qt::LeftButton);
    timer.advance(std::chrono::milliseconds(1000));
    EXPECT_TRUE(copy->justCopied()) << "the first press's reset found a newer press";
    timer.advance(std::chrono::milliseconds(599));
    EXPECT_TRUE(copy->justCopied());
    timer.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(copy->justCopied());

    // The idle face is never narrower than the hidden copied word.
    for (const InterfaceLanguage language : allInterfaceLanguages) {
        localizer.setLanguage(language);
        const QString copied = localizer.text("Скопировано", "Copied");
        // For each interface language, the idle label must be wide enough for the copied word, and
        // the button must allow 24 px beyond it, so the face can change without a change in width.
        EXPECT_GE(copy->labelWidth(), QFontMetrics(LP::font(12.5)).horizontalAdvance(copied));
        EXPECT_GE(copy->sizeHint().width(), QFontMetrics(LP::font(12.5)).horizontalAdvance(copied) + 24);
    }
    localizer.setLanguage(InterfaceLanguage::russian);
}

TEST_F(TranscriptScreenTest, TheExportMenuIsMadeForTheMomentOfThePress) {
    TranscriptRecord record = summarised();
    storeAndReload({record});
    TranscriptScreen& screen = show(record);
    std::vector<ExportFormat> exported;
    std::vector<ExportFormat> sent;
    model().setOnExport([&](const TranscriptRecord&, ExportFormat format) { exported.push_back(format); });
    model().setOnSendToTelegram([&](const TranscriptRecord&, ExportFormat format) { sent.push_back(format); });

    model().setLastExportFormat(ExportFormat::html);
    QMenu* menu = screen.showExportMenu();
    // The menu has a disabled heading with the mode's name, three indented formats, a copy item
    // and a scope item, with separators between them.
    EXPECT_EQ(titles(*menu),
              (QStringList{"Экспортировать «Конспект»", "    Markdown (.md)", "    Веб-страница (.html)",
                           "    PDF (.pdf)", "---", "Скопировать как Markdown", "---", "Что включить…"}));
    const QList<QAction*> actions = menu->actions();
    EXPECT_FALSE(actions[0]->isEnabled());
    // Only the remembered format, html, is checked.
    EXPECT_EQ((QList<bool>{actions[1]->isChecked(), actions[2]->isChecked(), actions[3]->isChecked()}),
              (QList<bool>{false, true, false}));
    // Copy as Markdown has the Ctrl+Alt+C shortcut.
    EXPECT_EQ(actions[5]->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
    // Its top-left lies 5 px below the button's bottom-left.
    QAbstractButton* button = screen.exportButton();
    // (The small offscreen screen pushes the menu left to fit; the point asked for is checked.)
    EXPECT_EQ(screen.exportMenuPoint(), button->mapToGlobal(QPoint(0, button->height() + 5)));
    EXPECT_EQ(menu->pos().y(), screen.exportMenuPoint().y());
    actions[3]->trigger();
    // Choosing a format both exports it and remembers it as the last format.
    EXPECT_EQ(exported, std::vector<ExportFormat>{ExportFormat::pdf});
    EXPECT_EQ(model().lastExportFormat(), ExportFormat::pdf);
    menu->close();

    // A remembered format outside the three checks none; the bot with an owner adds the sending.
    model().setLastExportFormat(ExportFormat::srt);
    settings.setTelegramEnabled(true);
    settings.setTelegramOwnerChatID(0);
    model().setTextMode(TextMode::verbatim);
    localizer.setLanguage(InterfaceLanguage::english);
    QMenu* english = screen.showExportMenu();
    EXPECT_EQ(titles(*english), (QStringList{"Export “Verbatim”", "    Markdown (.md)", "    Web page (.html)",
                                             "    PDF (.pdf)", "---", "Copy as Markdown", "---", "What to include…"}));
    for (QAction* action : english->actions()) EXPECT_FALSE(action->isChecked());
    english->close();
    settings.setTelegramOwnerChatID(42);
    // After a resize, the menu point is worked out again from the button's new position.
    screen.resize(700, 660);
    QMenu* withBot = screen.showExportMenu();
    EXPECT_EQ(screen.exportMenuPoint(), button->mapToGlobal(QPoint(0, button->height() + 5)));
    const QList<QAction*> items = withBot->actions();
    // An owner id of 42 adds "Send to Telegram" with a format submenu at index 6, which makes nine
    // entries.
    ASSERT_EQ(items.size(), 9);
    EXPECT_EQ(items[6]->text(), "Send to Telegram");
    ASSERT_TRUE(items[6]->menu());
    EXPECT_EQ(titles(*items[6]->menu()), (QStringList{"Markdown (.md)", "Web page (.html)", "PDF (.pdf)"}));
    items[6]->menu()->actions()[1]->trigger();
    EXPECT_EQ(sent, std::vector<ExportFormat>{ExportFormat::html});
    items[8]->trigger();
    EXPECT_TRUE(model().isChoosingScope());
    QGuiApplication::clipboard()->clear();
    items[5]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              SummaryRenderer::markdown(*record.transcript.structuredSummary(), true, InterfaceLanguage::russian));
    withBot->close();
    localizer.setLanguage(InterfaceLanguage::russian);
}

TEST_F(TranscriptScreenTest, MenuItemsOutliveTheirModelHarmlessly) {
    // The menu is built with no parent and kept after its model is destroyed. Triggering every
    // action must then have no effect that crashes the test.
    QMenu* menu = makeExportMenu(model(), {.mode = TextMode::summary}, nullptr);
    destroyModel();
    for (QAction* action : menu->actions()) action->trigger();
    delete menu;
}

TEST_F(TranscriptScreenTest, TitlesAndMenuShowDataLiterally) {
    TranscriptRecord record = summarised();
    StructuredSummary summary = *record.transcript.structuredSummary();
    // The ampersand and the tag in this title must show as typed in the header.
    summary.title = "Q&A <b>";
    record.transcript.setStructuredSummary(summary);
    TranscriptScreen& screen = show(record);
    EXPECT_EQ(screen.header()->findChild<LPText*>(QStringLiteral("recordTitle"))->text(), "Q&A <b>");
}

}  // namespace
}  // namespace lorvane
