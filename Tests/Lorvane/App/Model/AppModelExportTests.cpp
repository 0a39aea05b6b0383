/*
 * Checks the export side of the model on the AppModelTest fixture. It covers the status that a
 * finished export shows and the ManualTimer later clears, and revealing a saved file. It covers
 * handing the open record or the selection to the export and send callbacks while remembering the
 * format. It also covers the scope sheet, summary requests queued for post-processing, and
 * installing an offered update. Time moves only through timer.advance, so each six-second deadline
 * can be hit to the millisecond.
 */
#include "AppModelFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using testing::recordNamed;

class AppModelExportTest : public testing::AppModelTest {
protected:
    std::optional<ExportStatus> status() { return model().exportStatus(); }
};

TEST_F(AppModelExportTest, ASavedStatusClearsAfterItsOwnSixSeconds) {
    model().exportFinished("/out/a.md");
    // One millisecond short of six seconds the status is still shown; the next millisecond clears
    // it.
    timer.advance(5999ms);
    EXPECT_EQ(status(), ExportStatus::saved("/out/a.md"));
    timer.advance(1ms);
    EXPECT_EQ(status(), std::nullopt);

    // A second finish four seconds after the first keeps its full six seconds.
    model().exportFinished("/out/a.md");
    timer.advance(4s);
    // The second finish at 4 s starts its own six seconds, due at 10 s. The first timer fires at 6
    // s but must leave the newer status alone, which is then cleared at 10 s.
    model().exportFinished("/out/b.md");
    timer.advance(2s);  // the first one's time is up
    EXPECT_EQ(status(), ExportStatus::saved("/out/b.md"));
    timer.advance(4s);
    EXPECT_EQ(status(), std::nullopt);

    // A start three seconds after a finish is not cleared by the old timer, nor ever by one.
    model().exportFinished("/out/c.md");
    timer.advance(3s);
    // The working status begins 3 s after c.md finished. The old timer fires at 6 s without
    // clearing it, and a working status sets no timer of its own, so it is still shown after 60 s.
    model().exportStarted("Сохраняю…");
    timer.advance(60s);
    EXPECT_EQ(status(), ExportStatus::working("Сохраняю…"));

    // The spy is made after the start, so it counts only the failure's token change.
    QSignalSpy token(&model(), &AppModel::exportStatusTokenChanged);
    model().exportFailed();
    EXPECT_EQ(status(), std::nullopt);
    EXPECT_EQ(token.count(), 1);
}

TEST_F(AppModelExportTest, RevealShowsOnlyASavedFileAndLeavesTheTokenAlone) {
    model().exportStarted("Сохраняю…");
    // Revealing while an export is working shows nothing and keeps the status.
    model().revealExported();
    EXPECT_TRUE(workspace->shown.empty());
    EXPECT_EQ(status(), ExportStatus::working("Сохраняю…"));

    model().exportFinished("/out/Встреча.pdf");
    QSignalSpy token(&model(), &AppModel::exportStatusTokenChanged);
    // Revealing a saved file shows it and clears the status without a token change. With the
    // status gone, the second reveal shows nothing more.
    model().revealExported();
    EXPECT_EQ(workspace->shown, std::vector<std::filesystem::path>{"/out/Встреча.pdf"});
    EXPECT_EQ(status(), std::nullopt);
    EXPECT_EQ(token.count(), 0);
    model().revealExported();
    EXPECT_EQ(workspace->shown.size(), 1u);
}

TEST_F(AppModelExportTest, ExportHandsTheOpenRecordOnAndRemembersTheFormat) {
    std::vector<std::string> handed;
    model().setOnExport([&](const TranscriptRecord& record, ExportFormat format) {
        handed.push_back(record.transcript.sourceFileName() + " " + std::string(rawValue(format)));
    });
    model().setOnSendToTelegram([&](const TranscriptRecord& record, ExportFormat format) {
        handed.push_back("send " + record.transcript.sourceFileName() + " " + std::string(rawValue(format)));
    });

    // With no open record neither callback runs and no format is stored.
    model().exportOpenRecord(ExportFormat::pdf);
    model().sendToTelegram(ExportFormat::docx);
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(defaults.object("lastExportFormat"), std::nullopt) << "nothing remembered without an open record";

    model().open(recordNamed("a.m4a"));
    defaults.set("lastExportFormat", "pdf");
    model().setLastExportFormat(ExportFormat::pdf);
    // Makes the stored value differ from the model's own, so that a write by the export becomes
    // visible.
    defaults.set("lastExportFormat", "html");  // changed behind the model's back
    // Exporting writes the format even though the model already holds pdf, overwriting the html
    // put behind its back.
    model().exportOpenRecord(ExportFormat::pdf);
    EXPECT_EQ(defaults.string("lastExportFormat"), "pdf") << "written even when it was the format already";
    model().sendToTelegram(ExportFormat::srt);
    // Sending does not change the remembered format: it stays pdf after sending as srt.
    EXPECT_EQ(model().lastExportFormat(), ExportFormat::pdf);
    EXPECT_EQ(handed, (std::vector<std::string>{"a.m4a pdf", "send a.m4a srt"}));

    // With the export action cleared, exporting only records the format.
    model().setOnExport({});
    model().exportOpenRecord(ExportFormat::html);  // no action: remembered, nothing else
    EXPECT_EQ(model().lastExportFormat(), ExportFormat::html);
}

TEST_F(AppModelExportTest, ExportSelectedHandsTheSelectionInLibraryOrder) {
    const TranscriptRecord older =
        recordNamed("older.m4a", RecordOrigin::local, "Текст.", platform::dateFromUnixSeconds(1));
    const TranscriptRecord newer =
        recordNamed("newer.m4a", RecordOrigin::local, "Текст.", platform::dateFromUnixSeconds(2));
    // Stored oldest first and read back newest first, so the library order is newer, then older.
    storeAndReload({older, newer});
    std::vector<std::string> handed;
    model().setOnExportMany([&](const std::vector<TranscriptRecord>& records, ExportFormat format) {
        for (const auto& record : records) handed.push_back(record.transcript.sourceFileName());
        handed.push_back(std::string(rawValue(format)));
    });
    model().exportSelected();
    EXPECT_TRUE(handed.empty());
    model().toggleSelection(older);
    model().toggleSelection(newer);
    model().setLastExportFormat(ExportFormat::vtt);
    model().exportSelected();
    // The selection is handed in library order, not in toggle order, with the last format, and the
    // selection stays as it was.
    EXPECT_EQ(handed, (std::vector<std::string>{"newer.m4a", "older.m4a", "vtt"}));
    EXPECT_EQ(model().selection().size(), 2u);
}

TEST_F(AppModelExportTest, TheScopeSheetStoresTheScopeAndExportsAgain) {
    settings.setExportScope(ExportScope(5));
    int exports = 0;
    model().setOnExport([&](const TranscriptRecord&, ExportFormat format) {
        EXPECT_EQ(format, ExportFormat::html);
        ++exports;
    });
    model().setLastExportFormat(ExportFormat::html);
    // Opening the sheet seeds the draft from the stored scope, 5.
    model().chooseScope();
    EXPECT_EQ(model().draftScope(), ExportScope(5));
    EXPECT_TRUE(model().isChoosingScope());
    model().setDraftScope(ExportScope(9));
    // Confirming stores the draft and closes the sheet. It exports again only when a record is
    // open, using the last format, html.
    model().confirmScope();
    EXPECT_EQ(settings.exportScope(), ExportScope(9));
    EXPECT_FALSE(model().isChoosingScope());
    EXPECT_EQ(exports, 0) << "no open record";

    model().open(recordNamed("a.m4a"));
    model().chooseScope();
    model().setDraftScope(ExportScope(1));
    model().confirmScope();
    EXPECT_EQ(settings.exportScope(), ExportScope(1));
    EXPECT_EQ(exports, 1);
}

TEST_F(AppModelExportTest, ASummaryIsAskedForOnceWithTheDefaultTemplateAndBackend) {
    settings.setLLMEnabled(false);
    settings.setDefaultTemplateID("meeting");
    const TranscriptRecord record = recordNamed("a.m4a");
    QSignalSpy marks(&model(), &AppModel::buildingSummariesChanged);
    model().buildSummary(record);
    // A second request for the same record adds no job and no second change of the building marks.
    model().buildSummary(record);
    EXPECT_EQ(marks.count(), 1);
    std::vector<PostProcessingJob> jobs(postProcessing.jobs().begin(), postProcessing.jobs().end());
    // The queue may already have moved the job from jobs() into current(), so both places are
    // gathered before counting.
    if (postProcessing.current()) jobs.insert(jobs.begin(), *postProcessing.current());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].recordID, record.id);
    EXPECT_EQ(jobs[0].kind, PostProcessingKind::summary("meeting"));
    EXPECT_EQ(jobs[0].backend, settings.defaultLLMBackend());

    const TranscriptRecord other = recordNamed("b.m4a");
    // A template given explicitly overrides the default.
    model().buildSummary(other, "lecture");
    EXPECT_EQ(postProcessing.jobs().back().kind, PostProcessingKind::summary("lecture"));
}

TEST_F(AppModelExportTest, InstallingAnOfferQuitsOnlyWhenTheCoordinatorSaysSo) {
    // Without an offer, installUpdate never reaches the coordinator.
    model().installUpdate();
    EXPECT_TRUE(installCompletions.empty()) << "no offer";
    offeredUpdate = UpdateManifest{"2.0.0", std::string(64, 'a'), std::nullopt};
    model().installUpdate();
    model().installUpdate();
    ASSERT_EQ(installCompletions.size(), 2u);
    // Each request holds its own completion. Only the one answered with true asks to quit, and it
    // asks once.
    installCompletions[0](false);
    EXPECT_EQ(quitRequests, 0);
    installCompletions[1](true);
    EXPECT_EQ(quitRequests, 1);
}

}  // namespace
}  // namespace lorvane
