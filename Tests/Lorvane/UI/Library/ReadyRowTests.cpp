/*
 * Tests ReadyRow, the library row for a finished transcript, and the plain functions that choose
 * its icon and second line. readyRecord makes a one-word transcript under a chosen file name,
 * origin and duration, and withOverview adds a structured overview. The fixture builds a row whose
 * five actions append their names to calls, gives it a fixed date text, sizes it to 600 wide by
 * its size hint and shows it. Tests read child texts by object name, sample background pixels,
 * click with modifiers and walk the context menu.
 */
#include "../Widgets/PixelChecks.h"
#include "Export/ExportFixtures.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Library/ReadyRow.h"
#include "Lorvane/UI/Library/SymbolIcon.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPOriginBadge.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "Support/ApplicationStoresTest.h"
#include "Transcript/TranscriptFixtures.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <memory>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::makeTranscript;
using testing::near;
using testing::word;

TranscriptRecord readyRecord(std::string fileName, RecordOrigin origin = RecordOrigin::local, double duration = 65) {
    // Language, creation date, words and paragraphs are taken from makeTranscript, while the file
    // name and duration come from the caller, 65 seconds by default.
    const Transcript base = makeTranscript({word("Слово", 0, 1)});
    Transcript transcript(std::move(fileName), duration, base.language(), base.createdAt(), 1, 1, base.words(), {},
                          base.paragraphs());
    return TranscriptRecord(platform::UUID::random(), std::move(transcript), std::nullopt, origin);
}

TranscriptRecord withOverview(TranscriptRecord record, std::string overview) {
    StructuredSummary summary;
    summary.overview = std::move(overview);
    record.transcript.setStructuredSummary(summary);
    return record;
}

// Video files get the film symbol whatever the letter case (MOV, 3gp); audio files and names
// without an extension get docText. Telegram and link origins override the file kind, with the
// paper plane one point smaller. Being open only recolours to accent. Being picked replaces
// everything with a 15-point accent checkmark, even for an open telegram record.
TEST(ReadyRowIcon, FollowsTheOriginTheFileKindOpennessAndPicking) {
    const struct {
        TranscriptRecord record;
        bool open;
        bool picked;
        LP::Symbol symbol;
        qreal size;
        QColor colour;
    } cases[] = {
        {readyRecord("Meeting.MOV"), false, false, LP::Symbol::film, 14, LP::C::glyphMuted},
        {readyRecord("clip.3gp"), false, false, LP::Symbol::film, 14, LP::C::glyphMuted},
        {readyRecord("interview.m4a"), false, false, LP::Symbol::docText, 14, LP::C::glyphMuted},
        {readyRecord("no-extension"), false, false, LP::Symbol::docText, 14, LP::C::glyphMuted},
        {readyRecord("voice.ogg", RecordOrigin::telegram), false, false, LP::Symbol::paperplaneFill, 13,
         LP::C::glyphMuted},
        {readyRecord("talk.mp4", RecordOrigin::link), false, false, LP::Symbol::link, 14, LP::C::glyphMuted},
        {readyRecord("interview.m4a"), true, false, LP::Symbol::docText, 14, LP::C::accent},
        {readyRecord("Meeting.MOV"), false, true, LP::Symbol::checkmarkCircleFill, 15, LP::C::accent},
        {readyRecord("voice.ogg", RecordOrigin::telegram), true, true, LP::Symbol::checkmarkCircleFill, 15, LP::C::accent},
    };
    for (const auto& c : cases) {
        const ReadyRowIcon icon = readyRowIcon(c.record, c.open, c.picked);
        const std::string label = c.record.transcript.sourceFileName();
        EXPECT_EQ(icon.symbol, c.symbol) << label;
        EXPECT_EQ(icon.size, c.size) << label;
        EXPECT_EQ(icon.colour, c.colour) << label;
    }
}

// With no summary the row shows a localised note. Otherwise the overview's first sentence serves
// as the title, so the second line is what follows it. An overview of one sentence leaves nothing,
// and the file name is shown instead. The flat summary shows its Russian text under an English
// interface, because summary text is not translated.
TEST(ReadyRowSecondLine, IsTheNoteTheSnippetOrTheFileName) {
    TranscriptRecord flat = readyRecord("flat.m4a");
    flat.transcript.setSummary(TranscriptSummary{"Обсудили план. Решили начать в мае.", {}, {}, {}});
    const struct {
        TranscriptRecord record;
        InterfaceLanguage language;
        std::string expected;
    } cases[] = {
        {readyRecord("bare.m4a"), InterfaceLanguage::russian, "Текст готов, конспект не собран — можно собрать в записи."},
        {readyRecord("bare.m4a"), InterfaceLanguage::english,
         "Text is ready; no summary yet — you can build one inside the recording."},
        {withOverview(readyRecord("a.m4a"), "Обсудили бюджет. Решили сократить расходы."), InterfaceLanguage::russian,
         "Решили сократить расходы."},
        {flat, InterfaceLanguage::english, "Решили начать в мае."},
        {withOverview(readyRecord("single.m4a"), "Одно предложение."), InterfaceLanguage::russian, "single.m4a"},
    };
    for (const auto& c : cases) EXPECT_EQ(readyRowSecondLine(c.record, c.language), c.expected);
}

class ReadyRowTest : public testing::ApplicationStoresTest {
protected:
    // Each call replaces the previous row, so table-driven tests start every case from a freshly
    // built row.
    ReadyRow& show(const TranscriptRecord& record, bool open = false, bool picked = false) {
        ReadyRowActions actions{[this] { calls += "open "; }, [this] { calls += "toggle "; },
                                [this] { calls += "extend "; }, [this] { calls += "export "; },
                                [this] { calls += "delete "; }};
        row_ = std::make_unique<ReadyRow>(record, localizer, actions);
        row_->setState(record, "Сегодня, 09:30", open, picked);
        row_->resize(600, row_->sizeHint().height());
        row_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(row_.get()));
        return *row_;
    }
    QString text(const char* name) { return row_->findChild<LPText*>(name)->text(); }

    Localizer localizer{settings};
    std::unique_ptr<ReadyRow> row_;
    std::string calls;
};

TEST_F(ReadyRowTest, ShowsTitleSecondLineAndMetaLine) {
    // 3725 seconds is 1 hour, 2 minutes and 5 seconds, shown as 1:02:05. The overview's first
    // sentence loses its full stop in the title.
    ReadyRow& row = show(withOverview(readyRecord("interview.m4a", RecordOrigin::link, 3725), "Итоги. Дальше план."));
    EXPECT_EQ(text("title"), "Итоги");
    EXPECT_EQ(text("secondLine"), "Дальше план.");
    EXPECT_EQ(text("date"), "Сегодня, 09:30");
    EXPECT_EQ(text("duration"), "1:02:05");
    EXPECT_EQ(row.findChild<LPOriginBadge*>()->title(), "Ссылка");
    EXPECT_EQ(row.findChild<SymbolIcon*>()->symbol(), LP::Symbol::link);

    localizer.setLanguage(InterfaceLanguage::english);
    // Only the badge's text follows the language; the summary texts stay as written.
    EXPECT_EQ(row.findChild<LPOriginBadge*>()->title(), "Link");
}

// Picked or open wins over hover, so hover shows paperWarm only on a plain row.
TEST_F(ReadyRowTest, BackgroundFollowsPickedOpenAndHover) {
    const struct {
        bool open;
        bool picked;
        bool hover;
        QColor expected;
    } cases[] = {
        {false, false, false, LP::C::paper},    {false, false, true, LP::C::paperWarm},
        {true, false, false, LP::C::rowPicked}, {false, true, false, LP::C::rowPicked},
        {false, true, true, LP::C::rowPicked},
    };
    for (const auto& c : cases) {
        ReadyRow& row = show(readyRecord("a.m4a"), c.open, c.picked);
        QEvent leave(QEvent::Leave);  // wherever the pointer was left
        QCoreApplication::sendEvent(&row, &leave);
        if (c.hover) {
            // An enter event at a point inside the row marks it as hovered without moving a real
            // pointer.
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(&row, &enter);
        }
        // The sampled pixel is near the top-left corner, clear of the row's text and icon.
        EXPECT_TRUE(near(row.grab().toImage().pixelColor(2, 2), c.expected)) << c.open << c.picked << c.hover;
    }
}

TEST_F(ReadyRowTest, ClicksOpenToggleOrExtendByTheirModifier) {
    const struct {
        Qt::KeyboardModifiers modifiers;
        std::string expected;
    } cases[] = {
        {Qt::NoModifier, "open "},
        {Qt::ControlModifier, "toggle "},
        {Qt::ShiftModifier, "extend "},
    };
    // Both clicks must fire the same action, so the expected string is doubled.
    for (const auto& c : cases) {
        ReadyRow& row = show(readyRecord("a.m4a"));
        calls.clear();
        // On a child text as well as on the gap at the right: the whole row takes the click.
        QTest::mouseClick(&row, Qt::LeftButton, c.modifiers, QPoint(row.width() - 5, row.height() / 2));
        QTest::mouseClick(&row, Qt::LeftButton, c.modifiers,
                          row.findChild<LPText*>("title")->mapTo(&row, QPoint(3, 3)));
        EXPECT_EQ(calls, c.expected + c.expected);
    }
}

// The toggle label follows the picked state, and the separator appears as "-". Triggering every
// action in order must call open, toggle, export and delete once each, while the separator adds
// nothing.
TEST_F(ReadyRowTest, ContextMenuOffersEachActionInBothLanguages) {
    for (bool picked : {false, true}) {
        ReadyRow& row = show(readyRecord("a.m4a"), false, picked);
        for (InterfaceLanguage language : {InterfaceLanguage::russian, InterfaceLanguage::english}) {
            localizer.setLanguage(language);
            std::unique_ptr<QMenu> menu(row.makeContextMenu(nullptr));
            QStringList titles;
            for (QAction* action : menu->actions()) titles << (action->isSeparator() ? "-" : action->text());
            const bool russian = language == InterfaceLanguage::russian;
            const QString toggle = russian ? (picked ? "Снять отметку" : "Отметить") : (picked ? "Deselect" : "Select");
            EXPECT_EQ(titles, (QStringList{russian ? "Открыть" : "Open", toggle, russian ? "Экспорт…" : "Export…", "-",
                                           russian ? "Удалить из библиотеки" : "Delete from library"}));
            calls.clear();
            for (QAction* action : menu->actions()) action->trigger();
            EXPECT_EQ(calls, "open toggle export delete ");
        }
    }
}

}  // namespace
}  // namespace lorvane
