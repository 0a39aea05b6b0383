/*
 * Tests how the model handles selection, opening and closing records, revealing a time in the
 * transcript and copying the open pane's text. Selection keeps an anchor. A toggle that selects
 * moves the anchor to that record. An extend selects the run between the anchor and the target in
 * library order, but only while the anchor is visible; otherwise it acts as a toggle. Opening a
 * record chooses the text mode from the layers the record carries. Reveal and both copy commands
 * act only while a record is open.
 */
#include "AppModelFixture.h"
#include "Export/ExportFixtures.h"
#include "LorvaneCore/Summary/SummaryRenderer.h"
#include "Support/EventWait.h"
#include "Transcript/TranscriptFixtures.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::recordNamed;

// Adds helpers that address records by their position in the model's current list.
class AppModelSelectionTest : public testing::AppModelTest {
protected:
    // Ten local records "0.m4a" … "9.m4a", newest first in the library.
    void storeTen() {
        // Each record's date is 10000 minus its index in seconds, so "0.m4a" is newest and at(i)
        // returns "i.m4a" once the library is sorted newest first.
        std::vector<TranscriptRecord> records;
        for (int index = 0; index < 10; ++index)
            records.push_back(recordNamed(std::to_string(index) + ".m4a", RecordOrigin::local, "Текст.",
                                          platform::dateFromUnixSeconds(10000 - index)));
        storeAndReload(records);
    }
    const TranscriptRecord& at(size_t position) { return model().records().at(position); }
    // Names come back in the order selectedRecords gives them, which the tests below expect to be
    // library order, not the order of picking.
    std::vector<std::string> selectedNames() {
        std::vector<std::string> names;
        for (const TranscriptRecord& record : model().selectedRecords())
            names.push_back(record.transcript.sourceFileName());
        return names;
    }
    static std::string clipboard() { return QGuiApplication::clipboard()->text().toStdString(); }
};

// The second toggle deselects "2.m4a" but leaves the anchor on it, so the range 2..4 includes the
// anchor record itself.
TEST_F(AppModelSelectionTest, ToggleThenExtendSelectsTheRangeFromTheAnchor) {
    storeTen();
    model().toggleSelection(at(2));
    model().toggleSelection(at(2));  // deselected; the anchor stays on it
    EXPECT_TRUE(model().selection().empty());
    model().extendSelection(at(4));
    EXPECT_EQ(selectedNames(), (std::vector<std::string>{"2.m4a", "3.m4a", "4.m4a"}));
}

// Picks 9, then 7; extending from anchor 7 to 3 adds 3..7 and keeps 9, listed 3..7 then 9 as the
// library orders them.
TEST_F(AppModelSelectionTest, ExtendingBackwardsKeepsEarlierPicksAndTheLibraryOrder) {
    storeTen();
    model().toggleSelection(at(9));
    model().toggleSelection(at(7));  // the anchor
    model().extendSelection(at(3));
    EXPECT_EQ(selectedNames(), (std::vector<std::string>{"3.m4a", "4.m4a", "5.m4a", "6.m4a", "7.m4a", "9.m4a"}));
}

// With no anchor the first extend toggles "5.m4a" on and anchors there, so the second extend fills
// 3..5.
TEST_F(AppModelSelectionTest, ExtendingWithoutAVisibleAnchorToggles) {
    storeTen();
    model().extendSelection(at(5));  // no anchor yet: a toggle, which sets it
    model().extendSelection(at(3));
    EXPECT_EQ(selectedNames(), (std::vector<std::string>{"3.m4a", "4.m4a", "5.m4a"}));

    model().clearSelection();
    model().toggleSelection(at(1));  // anchor "1.m4a", hidden by the search below
    // Only "8.m4a" matches the search, so anchor "1.m4a" is hidden and the extend below toggles
    // "8.m4a" on instead of taking a range.
    model().setSearch("8.m4a");
    model().extendSelection(at(8));
    EXPECT_EQ(selectedNames(), (std::vector<std::string>{"1.m4a", "8.m4a"}));
    model().setSearch("");
    // From the new anchor 8 down to 6, which adds 6 and 7 and keeps "1.m4a".
    model().extendSelection(at(6));  // the anchor moved to "8.m4a" with that toggle
    EXPECT_EQ(selectedNames(), (std::vector<std::string>{"1.m4a", "6.m4a", "7.m4a", "8.m4a"}));

    // A toggle that deselects leaves the anchor where it was.
    model().clearSelection();
    model().toggleSelection(at(0));
    // The telegram item shows no local records, so the anchor is hidden and the next extend
    // becomes a toggle, here one that deselects.
    model().setSidebarItem(SidebarItem::telegram);  // hides every record
    model().extendSelection(at(0));                 // deselects "0.m4a"; the anchor stays
    model().setSidebarItem(SidebarItem::all);
    // The anchor is still "0.m4a", so this fills 0..2.
    model().extendSelection(at(2));
    EXPECT_EQ(selectedNames(), (std::vector<std::string>{"0.m4a", "1.m4a", "2.m4a"}));
}

// Stored ids keep a deleted record (size 2), but selectedRecords lists only records still in the
// library.
TEST_F(AppModelSelectionTest, SelectedRecordsLeaveOutRecordsThatLeftTheLibrary) {
    storeTen();
    // Copied by value so its id is still usable after the reload replaces the model's list.
    const TranscriptRecord gone = at(4);
    model().toggleSelection(gone);
    model().toggleSelection(at(1));
    store.deleteRecord(gone.id);
    reloadAndWait();
    EXPECT_EQ(model().selection().size(), 2u);
    EXPECT_EQ(selectedNames(), (std::vector<std::string>{"1.m4a"}));
}

// The records are opened without being stored. Any summary wins, then a readable version, then
// verbatim. After the last case the mode is verbatim, and closing clears the record and the scroll
// target but keeps that mode.
TEST_F(AppModelSelectionTest, OpenChoosesThePaneAndCloseKeepsIt) {
    TranscriptRecord summary = recordNamed("summary.m4a");
    summary.transcript.setSummary(TranscriptSummary{"Кратко.", {}, {}, {}});
    TranscriptRecord readable = recordNamed("readable.m4a");
    readable.transcript.setReadable(ReadableVersion{"Читаемо.", "model", 1, {}, {}});
    const TranscriptRecord verbatim = recordNamed("verbatim.m4a");
    const struct {
        const TranscriptRecord& record;
        TextMode mode;
    } cases[] = {{summary, TextMode::summary}, {readable, TextMode::readable}, {verbatim, TextMode::verbatim}};
    for (const auto& entry : cases) {
        model().open(entry.record);
        EXPECT_EQ(model().openRecord()->id, entry.record.id);
        EXPECT_EQ(model().textMode(), entry.mode);
    }
    model().setScrollTarget(2);
    model().closeRecord();
    EXPECT_FALSE(model().openRecord());
    EXPECT_EQ(model().scrollTarget(), std::nullopt);
    EXPECT_EQ(model().textMode(), TextMode::verbatim);
}

// 10.25 lies in the second paragraph (5 to 11 s) and targets 1. 10.5 and 4.5, half a second before
// a paragraph start, already target the following paragraph. Negative and NaN times give 0, and
// times past the end give the last paragraph.
TEST_F(AppModelSelectionTest, RevealTargetsTheSegmentAndScrollsOnALaterTurn) {
    // Paragraphs of five, six and one words, one second each: they start at 0, 5 and 11 s.
    const TranscriptRecord record(
        platform::UUID::random(),
        testing::transcriptOfParagraphs(
            {{std::nullopt, "a b c d e"}, {std::nullopt, "f g h i j k"}, {std::nullopt, "l"}}),
        std::nullopt, RecordOrigin::local);
    const struct {
        double seconds;
        int64_t target;
    } cases[] = {{10.5, 2}, {10.25, 1}, {-3, 0}, {std::nan(""), 0}, {4.5, 1}, {100, 2}};
    model().open(record);
    for (const auto& entry : cases) {
        // Reset before each case, so the checks see only what this reveal changed.
        model().setTextMode(TextMode::summary);
        model().setScrollTarget(std::nullopt);
        model().reveal(entry.seconds);
        EXPECT_EQ(model().textMode(), TextMode::verbatim);
        EXPECT_EQ(model().scrollTarget(), std::nullopt) << "not before a later turn of the event loop";
        // Pumps the event loop until the deferred scroll target arrives.
        testing::processEventsPollingUntil([&] { return model().scrollTarget().has_value(); });
        EXPECT_EQ(model().scrollTarget(), entry.target) << entry.seconds;
    }
    // Without an open record nothing happens.
    model().closeRecord();
    // No record is open, so neither the mode nor the target may change even after the loop runs.
    model().reveal(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(model().textMode(), TextMode::verbatim);
    EXPECT_EQ(model().scrollTarget(), std::nullopt);

    // A model gone before the later turn is not touched (a sanitizer build
    // reports the use of freed memory here).
    model().open(record);
    // The reveal schedules its scroll for a later turn; the model is destroyed first, and
    // processing events must not reach it.
    model().reveal(10.5);
    destroyModel();
    QCoreApplication::processEvents();
}

// Without a summary or readable layer, those two panes fall back to the record's plain text.
// Verbatim copies the paragraphs joined by a blank line, with angle brackets kept literally.
TEST_F(AppModelSelectionTest, CopyTakesTheTextOfThePane) {
    TranscriptRecord record(platform::UUID::random(), testing::twoSpeakerTranscript(), std::nullopt,
                            RecordOrigin::local);
    const std::string plain = record.transcript.plainText();
    model().open(record);
    const struct {
        TextMode mode;
        std::string copied;
    } withoutLayers[] = {
        {TextMode::summary, plain},  // no presentation of a record without summaries
        {TextMode::readable, plain},
        {TextMode::verbatim, "Привет, коллеги. Начнём с <бюджета>.\n\nДа, давайте кубер."},
    };
    for (const auto& entry : withoutLayers) {
        model().setTextMode(entry.mode);
        model().copyCurrentText();
        EXPECT_EQ(clipboard(), entry.copied);
        // Markdown copy equals the plain copy while no structured summary exists.
        model().copyAsMarkdown();  // no structured summary: the same text
        EXPECT_EQ(clipboard(), entry.copied);
    }

    record.transcript.setReadable(ReadableVersion{"Читаемый текст.", "model", 1, {}, {}});
    // Opened again so the model holds the copy that carries the readable layer.
    model().open(record);
    model().setTextMode(TextMode::readable);
    model().copyCurrentText();
    EXPECT_EQ(clipboard(), "Читаемый текст.");

    // An empty structured summary still makes markdown fall back to the plain text.
    record.transcript.setStructuredSummary(StructuredSummary{});  // an empty one
    model().open(record);
    model().copyAsMarkdown();
    EXPECT_EQ(clipboard(), plain);

    record.transcript.setStructuredSummary(testing::richSummary());
    model().open(record);
    localizer.setLanguage(InterfaceLanguage::english);
    model().setTextMode(TextMode::verbatim);
    model().copyAsMarkdown();
    // Expected in Russian although the interface was just switched to English, and in the verbatim
    // pane, so neither the interface language nor the pane picks the rendering.
    EXPECT_EQ(clipboard(), SummaryRenderer::markdown(testing::richSummary(), true, InterfaceLanguage::russian));

    // With no open record both copies leave the clipboard as it was.
    model().closeRecord();
    QGuiApplication::clipboard()->setText("kept");
    model().copyCurrentText();
    model().copyAsMarkdown();
    EXPECT_EQ(clipboard(), "kept");
}

}  // namespace
}  // namespace lorvane
