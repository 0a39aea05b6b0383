/*
 * Runs the PDF renderer end to end and checks the printed files with the poppler tools. It covers
 * page size and margins, the page's height measurement, very large and repeated documents, load
 * and print failures, concurrent calls, the order of teardown when the program quits, and
 * PDFExporter serving PDFBridge. Most tests use the PDFRendererTest fixture, whose renderer keeps
 * its page folders in a private folder that the tests list and inspect. Each call goes through
 * renderPDF, or through write with a callback, and the test serves the event loop until the call
 * reports.
 */
#include "Lorvane/App/PDF/PDFExporter.h"
#include "LorvaneCore/Export/ExportOptions.h"
#include "LorvaneCore/Export/HtmlExport.h"
#include "LorvaneCore/PDF/PDFBridge.h"
#include "PDFRenderFixture.h"
#include "Support/EventWait.h"
#include "Support/FreshProcess.h"
#include "Support/UITestApplication.h"
#include "Transcript/TranscriptFixtures.h"

#include <QColor>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <future>
#include <regex>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::htmlPage;
using testing::PDFRendererTest;
using testing::renderPDF;

// Three A4 pages, one section on each.
std::string threePages() {
    // Each section but the last breaks the page after it, so the sections print on exactly three
    // pages.
    std::string body;
    for (int page = 1; page <= 3; ++page) body += "<section>Страница " + std::to_string(page) + "</section>";
    return htmlPage("section { break-after: page; } section:last-child { break-after: auto; }", body);
}

TEST_F(PDFRendererTest, PrintsA4PagesFromAPrivatePageFileThatGoesWithTheCall) {
    std::vector<std::string> foldersWhilePrinting;
    mode_t folderMode = 0, pageMode = 0;
    // The settling stage is the moment the page file is known to exist, so the folder list and
    // both file modes are read there, not after the call.
    options_.stageReached = [&](PDFRenderStage stage, QWebEnginePage&) {
        if (stage != PDFRenderStage::settling) return;
        foldersWhilePrinting = pageFolders();
        if (foldersWhilePrinting.size() != 1) return;
        struct stat info {};
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits that st_mode also carries.
        if (::stat((privateFolder() / foldersWhilePrinting[0]).c_str(), &info) == 0) folderMode = info.st_mode & 07777;
        if (::stat((privateFolder() / foldersWhilePrinting[0] / "page.html").c_str(), &info) == 0)
            pageMode = info.st_mode & 07777;
    };
    const auto pdf = folder_ / "три страницы.pdf";
    const auto outcome = renderPDF(renderer(), threePages(), pdf);
    ASSERT_EQ(outcome.errorText(), "");
    // The callback must fire once per call; a second report would show here as 2.
    EXPECT_EQ(outcome.reports, 1);

    const auto sizes = testing::pdfPageSizes(pdf);
    ASSERT_EQ(sizes.size(), 3u);
    for (const auto& size : sizes) {
        // 595.28 by 841.89 points is A4 (210 by 297 mm); 0.5 pt of slack allows for rounding in
        // pdfinfo's output.
        EXPECT_NEAR(size.width, 595.28, 0.5);
        EXPECT_NEAR(size.height, 841.89, 0.5);
    }
    ASSERT_EQ(foldersWhilePrinting.size(), 1u);
    EXPECT_TRUE(foldersWhilePrinting[0].starts_with("PDF-")) << foldersWhilePrinting[0];
    EXPECT_EQ(folderMode, 0700u);
    EXPECT_EQ(pageMode, 0600u);
    // The call's page folder must be gone once it has reported, and no call may still count as
    // running.
    EXPECT_TRUE(pageFolders().empty());
    EXPECT_EQ(renderer().callsInProgress(), 0u);
}

TEST_F(PDFRendererTest, PrintsACssPixelAsAPointInsideTheMargins) {
    const auto pdf = folder_ / "square.pdf";
    const auto outcome = renderPDF(
        renderer(),
        htmlPage("html, body { margin: 0 }", "<div style=\"width: 100px; height: 100px; background: #000\">"), pdf);
    ASSERT_EQ(outcome.errorText(), "");
    // Four pixels to the point.
    const QImage page = testing::pdfPageImage(pdf, 1, 288);
    ASSERT_FALSE(page.isNull());
    // Starting left and top past the image and right and bottom at -1 means that, if no dark pixel
    // is found, right stays below left and the assertion below fails.
    int left = page.width(), right = -1, top = page.height(), bottom = -1;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, left) << "no square on the page";
    // A 100 px square that prints 400 pixels wide at 288 dpi comes to 100 pt, so one CSS pixel
    // prints as one point.
    EXPECT_NEAR((right - left + 1) / 4.0, 100, 1);
    EXPECT_NEAR((bottom - top + 1) / 4.0, 100, 1);
    // 45.35 pt is 16 mm and 51.02 pt is 18 mm, the left and top margins, because the page's own
    // margins were set to zero.
    EXPECT_NEAR(left / 4.0, 45.35, 1);
    EXPECT_NEAR(top / 4.0, 51.02, 1);
}

TEST_F(PDFRendererTest, AnExportsWarmTintCoversEveryPageToItsFoot) {
    // Enough text for a second page that the text leaves half empty.
    const auto pdf = folder_ / "tint.pdf";
    // 14 paragraphs fill the first page and only part of the second, so the foot of the second
    // page has no text over it.
    ASSERT_EQ(renderPDF(renderer(), testing::transcriptExport(14, "Конец"), pdf).errorText(), "");
    const auto pages = testing::pdfPageSizes(pdf);
    ASSERT_GE(pages.size(), 2u);
    const QColor paper(0xff, 0xfa, 0xf3);
    // pdfPageImage counts pages from 1, like pdftoppm.
    for (int page = 1; page <= static_cast<int>(pages.size()); ++page) {
        SCOPED_TRACE(page);
        // One pixel to the point; the printable area ends 18 mm (51 pt) above the foot.
        const QImage image = testing::pdfPageImage(pdf, page, 72);
        ASSERT_FALSE(image.isNull());
        // Each point is 60 px (60 pt at 72 dpi) above the foot, at the middle and near both side
        // edges, so the tint must reach the lower edge of the printable area across the page's
        // whole width.
        for (const QPoint point : {QPoint(image.width() / 2, image.height() - 60), QPoint(60, image.height() - 60),
                                   QPoint(image.width() - 60, image.height() - 60)}) {
            const QColor found = image.pixelColor(point);
            // The sum of the three channel differences may be at most 6, for example 2 on each
            // channel, which allows for colour rounding in rasterising.
            EXPECT_LE(std::abs(found.red() - paper.red()) + std::abs(found.green() - paper.green()) +
                          std::abs(found.blue() - paper.blue()),
                      6)
                << found.name().toStdString() << " at " << point.x() << "," << point.y();
        }
    }
}

// Each case gives the height the renderer must report through heightMeasured, exactly once per
// call. Heights below 400 are raised to 400 and heights above 40000 are cut to 40000. When the
// measuring script throws or gives a non-number, the fallback is 2000. In every case a PDF must
// still be written.
TEST_F(PDFRendererTest, MeasuresTheClampedHeightAndPrintsWhateverTheScriptGives) {
    struct Case {
        std::string name, body;
        double height;
    };
    // The prefix replaces the body's scrollHeight getter for every body element, so the measuring
    // script meets whatever getter the case adds.
    const std::string noHeight = "<script>Object.defineProperty(HTMLBodyElement.prototype, 'scrollHeight', ";
    const Case cases[] = {
        {"short", "<div style=\"height: 250px\"></div>", 400},
        {"at the floor", "<div style=\"height: 400px\"></div>", 400},
        {"between", "<div style=\"height: 1234px\"></div>", 1234},
        {"too tall", "<div style=\"height: 60000px\"></div>", 40000},
        {"script fails", noHeight + "{ get() { throw new Error('no height'); } });</script>", 2000},
        {"not a number", noHeight + "{ get() { return 'tall'; } });</script>", 2000},
    };
    std::vector<double> measured;
    options_.heightMeasured = [&](double height) { measured.push_back(height); };
    for (const Case& c : cases) {
        measured.clear();
        const auto pdf = folder_ / "height.pdf";
        // The same file name serves every case; it is removed first so a PDF left by an earlier
        // case cannot pass the check below.
        std::filesystem::remove(pdf);
        const auto outcome = renderPDF(renderer(), htmlPage("html, body { margin: 0 }", c.body), pdf);
        EXPECT_EQ(outcome.errorText(), "") << c.name;
        EXPECT_EQ(measured, std::vector<double>{c.height}) << c.name;
        EXPECT_FALSE(testing::pdfPageSizes(pdf).empty()) << c.name;
    }
}

TEST_F(PDFRendererTest, PrintsAFiveMegabytePageToItsLastLine) {
    // 5 << 20 is 5,242,880 bytes; the padding makes the page exactly that size, as the next
    // assertion checks.
    const std::string html =
        testing::paddedWithUnusedFont(testing::transcriptExport(200, "Последний абзац записи"), 5 << 20);
    ASSERT_EQ(html.size(), size_t{5 << 20});
    const auto pdf = folder_ / "long.pdf";
    const auto outcome = renderPDF(renderer(), html, pdf);
    ASSERT_EQ(outcome.errorText(), "");
    const std::string text = testing::pdfText(pdf);
    // The sentence from the filler paragraphs and the last paragraph's text must both be in the
    // PDF, so the text was printed from its start to its end.
    EXPECT_NE(text.find("французских булок"), std::string::npos);
    EXPECT_NE(text.find("Последний абзац записи"), std::string::npos);
}

TEST_F(PDFRendererTest, LongTranscriptsPrintedOneAfterAnotherHoldEveryWordInOrder) {
    // The second export goes through the page the first one left warm: it
    // must print its own document, not what the page showed before.
    constexpr size_t wordCount = 4000;
    // Both iterations use the fixture's one renderer, so the second reuses whatever the first left
    // behind.
    for (const std::string word : {"первое", "второе"}) {
        SCOPED_TRACE(word);
        std::vector<testing::ParagraphText> paragraphs;
        for (size_t index = 0; index < wordCount; ++index) {
            // A new paragraph starts every 40 words, and the speakers alternate: index 0 opens a
            // "B" paragraph, 40 an "A" one, 80 a "B" one. 4000 words make 100 paragraphs.
            if (index % 40 == 0) paragraphs.push_back({index % 80 ? "A" : "B", ""});
            // The first word of a paragraph gets no leading space, so a paragraph reads "первое0
            // первое1 … первое39".
            paragraphs.back().text += (index % 40 ? " " : "") + word + std::to_string(index);
        }
        const auto pdf = folder_ / (word + ".pdf");
        const std::string html = TranscriptExporter::html(testing::transcriptOfParagraphs(paragraphs), ExportOptions{});
        ASSERT_EQ(renderPDF(renderer(), html, pdf).errorText(), "");
        const std::string text = testing::pdfText(pdf);
        // Both words are matched, so a word left over from the first document would turn up in the
        // second's list and fail the comparison.
        const std::regex numbered("(первое|второе)([0-9]+)");
        std::vector<std::string> found, expected;
        for (auto match = std::sregex_iterator(text.begin(), text.end(), numbered); match != std::sregex_iterator();
             ++match)
            found.push_back(match->str());
        for (size_t index = 0; index < wordCount; ++index) expected.push_back(word + std::to_string(index));
        EXPECT_EQ(found, expected);
    }
    EXPECT_TRUE(pageFolders().empty());
}

TEST_F(PDFRendererTest, ALoadFailureNamesTheEnginesErrorAndLeavesAnOlderFileAsItWas) {
    const auto pdf = folder_ / "older.pdf";
    testing::writeFile(pdf, "an older file");
    auto outcome = std::make_shared<testing::PDFOutcome>();
    // write returns before the page is loaded, which leaves time to remove the page file below
    // before the engine reads it.
    renderer().write(threePages(), pdf, [outcome](std::exception_ptr error) {
        outcome->reported = true;
        outcome->error = error;
    });
    // The page file goes before the engine gets to read it.
    for (const auto& name : pageFolders()) std::filesystem::remove(privateFolder() / name / "page.html");
    ASSERT_TRUE(testing::waitForOutcome(*outcome));
    // The message carries the engine's own error name after a fixed prefix.
    EXPECT_EQ(outcome->errorText(), "Не удалось собрать страницу: net::ERR_FILE_NOT_FOUND");
    try {
        std::rethrow_exception(outcome->error);
    } catch (const PDFExporter::Failure& failure) {
        EXPECT_EQ(failure.kind(), PDFExporter::Failure::Kind::loadFailed);
    } catch (...) {
        ADD_FAILURE() << "not a PDFExporter::Failure";
    }
    // A failed call must not touch the destination, so the older content stays.
    EXPECT_EQ(testing::readFile(pdf), "an older file");
    EXPECT_TRUE(pageFolders().empty());
    EXPECT_EQ(renderer().callsInProgress(), 0u);
}

TEST_F(PDFRendererTest, AFileThatCannotBeWrittenIsAPrintFailureWithNothingLeftBehind) {
    const auto missing = folder_ / "нет такой папки";
    // The destination's parent folder does not exist, so the print cannot be written.
    const auto outcome = renderPDF(renderer(), threePages(), missing / "out.pdf");
    EXPECT_EQ(outcome.errorText(), "Не удалось напечатать PDF");
    // The renderer must not create the missing folder on the way to failing.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_TRUE(pageFolders().empty());

    // A private folder that cannot be made fails the same way, from the event loop.
    std::filesystem::remove_all(privateFolder());
    // A plain file now stands where the private folder should be, so the renderer cannot make its
    // page folder there.
    testing::writeFile(privateFolder(), "a file in the folder's place");
    const auto blocked = renderPDF(renderer(), threePages(), folder_ / "blocked.pdf");
    EXPECT_EQ(blocked.errorText(), "Не удалось напечатать PDF");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "blocked.pdf"));
}

TEST_F(PDFRendererTest, CallsStartedTogetherEachWriteTheirOwnFile) {
    struct Call {
        std::string word;
        std::filesystem::path pdf;
        std::shared_ptr<testing::PDFOutcome> outcome = std::make_shared<testing::PDFOutcome>();
    };
    // The words differ, so each PDF's text shows which call wrote it.
    std::vector<Call> calls = {{"Первый", folder_ / "one.pdf"}, {"Второй", folder_ / "two.pdf"}};
    for (Call& call : calls)
        renderer().write(htmlPage("", "<h1>" + call.word + "</h1>"), call.pdf,
                         [outcome = call.outcome](std::exception_ptr error) {
                             outcome->reported = true;
                             outcome->reports += 1;
                             outcome->error = error;
                         });
    // Both calls are counted, and each already has its own page folder, before the event loop has
    // run.
    EXPECT_EQ(renderer().callsInProgress(), 2u);
    EXPECT_EQ(pageFolders().size(), 2u);
    for (Call& call : calls) {
        ASSERT_TRUE(testing::waitForOutcome(*call.outcome)) << call.word;
        EXPECT_EQ(call.outcome->errorText(), "") << call.word;
        EXPECT_EQ(call.outcome->reports, 1) << call.word;
    }
    EXPECT_NE(testing::pdfText(calls[0].pdf).find("Первый"), std::string::npos);
    EXPECT_NE(testing::pdfText(calls[1].pdf).find("Второй"), std::string::npos);
    EXPECT_EQ(renderer().callsInProgress(), 0u);
    EXPECT_TRUE(pageFolders().empty());
}

// The program quits right after an export, while the page kept for the next
// call is still being blanked: the event loop ends, then the application, and
// with it the shared renderer and the page engine's profile. The engine lets a
// deleted page go in work it queues on the event loop, so the loop runs once
// between the page and the profile. Whether a page the engine still works on
// would take the process down depends on timing, hence the twenty rounds,
// each in a process of its own, in groups that run side by side.
constexpr int quitRoundGroups = 4;
// quitRoundGroups × quitRoundsPerGroup gives the twenty rounds.
constexpr int quitRoundsPerGroup = 5;

class PDFPageRendererQuit : public ::testing::TestWithParam<int> {};

TEST_P(PDFPageRendererQuit, TheProgramQuitsRightAfterAnExport) {
    const std::string html = testing::transcriptExport(20, "Конец");
    // Each parameter runs its own block of rounds; parameter 2, for example, runs rounds 10 to 14.
    const int first = GetParam() * quitRoundsPerGroup;
    for (int round = first; round < first + quitRoundsPerGroup; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A fresh process per round, so quitting the application ends that process only and not
        // the test runner.
        testing::runInFreshProcess([&] {
            const testing::TemporaryFolder folder;
            const auto outcome = renderPDF(PDFPageRenderer::shared(), html, folder / "quit.pdf");
            EXPECT_EQ(outcome.errorText(), "");
            // The shared renderer's page is kept after the export, and it is that page whose
            // teardown is watched.
            auto* page = PDFPageRenderer::shared().findChild<QWebEnginePage*>();
            ASSERT_NE(page, nullptr);
            std::vector<std::string> order;
            // The timer's context lives on this stack frame, so the queued lambda is dropped if
            // the frame ends before the loop turns.
            QObject turnContext;
            QObject::connect(page, &QObject::destroyed, [&] {
                order.push_back("page");
                // A zero-delay timer runs on the next turn of the event loop, so its entry lands
                // between "page" and "profile" only if the loop ran in between.
                QTimer::singleShot(0, &turnContext, [&] { order.push_back("turn of the event loop"); });
            });
            QObject::connect(page->profile(), &QObject::destroyed, [&] { order.push_back("profile"); });
            testing::quitApplication();
            EXPECT_EQ(order, (std::vector<std::string>{"page", "turn of the event loop", "profile"}));
        });
    }
}

// Range(0, quitRoundGroups) gives parameters 0 to 3, one test instance per group, so the groups
// can run side by side.
INSTANTIATE_TEST_SUITE_P(Rounds, PDFPageRendererQuit, ::testing::Range(0, quitRoundGroups));

TEST(PDFExporter, ServesTheBridgeAndPassesItsErrorsOnUnchanged) {
    testing::TemporaryFolder folder;
    // From here on, PDFBridge::render reaches PDFExporter::write.
    PDFBridge::setRenderHandler(PDFExporter::write);
    const std::string html = htmlPage("", "<p>Через мост</p>");
    // As the bot does, though without blocking: the handler runs on this thread.
    auto render = [&](const std::filesystem::path& destination) {
        // The future becomes ready only after the handler reports, which needs this thread's event
        // loop, so it is polled rather than waited on.
        std::future<void> result = PDFBridge::render(html, destination);
        testing::processEventsPollingUntil(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return result;
    };

    auto written = render(folder / "bridge.pdf");
    EXPECT_NO_THROW(written.get());
    EXPECT_NE(testing::pdfText(folder / "bridge.pdf").find("Через мост"), std::string::npos);

    // The missing parent folder makes the print fail, and the failure must reach the future's
    // caller with its kind and text unchanged.
    auto failed = render(folder / "missing" / "bridge.pdf");
    try {
        failed.get();
        ADD_FAILURE() << "a PDF into a missing folder was reported written";
    } catch (const PDFExporter::Failure& failure) {
        EXPECT_EQ(failure.kind(), PDFExporter::Failure::Kind::printFailed);
        EXPECT_STREQ(failure.what(), "Не удалось напечатать PDF");
    }
    // Clearing the handler keeps later tests from rendering through this one's exporter.
    PDFBridge::setRenderHandler({});
}

}  // namespace
}  // namespace lorvane
