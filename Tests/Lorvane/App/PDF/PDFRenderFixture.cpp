/*
 * Supplies the shared helpers for the PDF tests. They run a renderer call and serve the event loop
 * until it reports, build test HTML, and read PDFs back with pdfinfo, pdftotext and pdftoppm. They
 * also list the renderer's folders and set up the PDFRendererTest fixture. The fixture points its
 * options at a private folder made inside the test's temporary folder and builds the renderer only
 * when first asked for it. That lets a test change options_ up to its first call to renderer().
 */
#include "PDFRenderFixture.h"

#include "LorvaneCore/Export/ExportOptions.h"
#include "LorvaneCore/Export/HtmlExport.h"
#include "Support/CommandRun.h"
#include "Support/EventWait.h"
#include "Transcript/TranscriptFixtures.h"

#include <QCoreApplication>
#include <QTest>
#include <regex>
#include <sys/stat.h>
#include <utility>

namespace lorvane::testing {

// Rethrowing is how the text is read out of an exception_ptr; std::exception::what supplies it.
std::string PDFOutcome::errorText() const {
    if (!error) return "";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

PDFOutcome renderPDF(PDFPageRenderer& renderer, const std::string& html, const std::filesystem::path& destination) {
    // The outcome is shared with the callback, so it stays alive for as long as the renderer holds
    // the callback.
    auto outcome = std::make_shared<PDFOutcome>();
    renderer.write(html, destination, [outcome](std::exception_ptr error) {
        outcome->reported = true;
        outcome->reports += 1;
        outcome->error = error;
    });
    // The result of the wait is not checked here; a call that never reported shows up as reported
    // still being false in the returned copy.
    waitForOutcome(*outcome);
    return *outcome;
}

bool waitForOutcome(const PDFOutcome& outcome) {
    return processEventsPollingUntil([&] { return outcome.reported; });
}

std::string htmlPage(const std::string& style, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><style>" + style + "</style></head><body>" + body +
           "</body></html>\n";
}

std::string transcriptExport(size_t paragraphCount, const std::string& lastParagraph) {
    const std::string sentence = "Съешь же ещё этих мягких французских булок, да выпей чаю. ";
    std::vector<ParagraphText> paragraphs;
    // index + 1 < paragraphCount stops one short, so the fixed last paragraph below brings the
    // count to paragraphCount; 14 gives 13 filler paragraphs and one last one.
    for (size_t index = 0; index + 1 < paragraphCount; ++index)
        paragraphs.push_back({index % 2 ? "A" : "B", sentence + sentence + sentence});
    paragraphs.push_back({"A", lastParagraph});
    return TranscriptExporter::html(transcriptOfParagraphs(paragraphs), ExportOptions{});
}

std::string paddedWithUnusedFont(std::string html, size_t bytes) {
    // The font goes into the head, before the body, so the body's text comes after all the
    // padding.
    const size_t head = html.find("</head>");
    EXPECT_NE(head, std::string::npos);
    std::string font = "<style>@font-face{font-family:'Unused';src:url(data:font/woff2;base64,";
    const std::string tail = ") format('woff2');unicode-range:U+E000;}</style>";
    // The padding is sized so that the page ends at exactly bytes bytes. For example, with a
    // 300,000-byte page the 'A's number 5,242,880 − 300,000 − font.size() − tail.size(). A page
    // already at or over bytes gets the empty font rule without padding.
    if (html.size() + font.size() + tail.size() < bytes)
        font.append(bytes - html.size() - font.size() - tail.size(), 'A');
    html.insert(head, font + tail);
    return html;
}

void startPageEngine(const std::filesystem::path& folder) {
    PDFRenderOptions options;
    // The path is copied into the lambda, so it stays valid after this function returns.
    options.temporaryFolder = [folder] { return folder; };
    // The renderer is local and is destroyed on return, after its one call has reported.
    PDFPageRenderer renderer(std::move(options));
    const PDFOutcome outcome = renderPDF(renderer, htmlPage("", "<p>Первая</p>"), folder / "first.pdf");
    EXPECT_EQ(outcome.errorText(), "");
}

std::vector<PageSize> pdfPageSizes(const std::filesystem::path& pdf) {
    // The range 1 to 1000 makes pdfinfo print one "Page N size:" line per page, up to 1000 pages.
    const CommandRun run = runCommand("/usr/bin/pdfinfo", {"-f", "1", "-l", "1000", pdf.string()});
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<PageSize> sizes;
    // Matches lines such as "Page    1 size: 595.28 x 841.89 pts (A4)", capturing the width and
    // the height in points.
    const std::regex line(R"(Page +\d+ size: +([0-9.]+) x ([0-9.]+) pts)");
    for (auto match = std::sregex_iterator(run.output.begin(), run.output.end(), line); match != std::sregex_iterator();
         ++match)
        sizes.push_back({std::stod((*match)[1]), std::stod((*match)[2])});
    return sizes;
}

std::string pdfText(const std::filesystem::path& pdf) {
    // "-" sends the text to standard output, which comes back in run.output.
    const CommandRun run = runCommand("/usr/bin/pdftotext", {pdf.string(), "-"});
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
}

QImage pdfPageImage(const std::filesystem::path& pdf, int page, int dotsPerInch) {
    // The image is written beside the PDF; square.pdf gives square-page.png, and every call for
    // that PDF overwrites it.
    const std::filesystem::path stem = pdf.parent_path() / (pdf.stem().string() + "-page");
    const CommandRun run = runCommand(
        "/usr/bin/pdftoppm", {"-png", "-singlefile", "-r", std::to_string(dotsPerInch), "-f", std::to_string(page),
                              "-l", std::to_string(page), pdf.string(), stem.string()});
    EXPECT_EQ(run.status, 0) << run.output;
    return QImage(QString::fromStdString(stem.string() + ".png"));
}

std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // The error_code overload makes a missing folder end the loop with no entries instead of
    // throwing.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    return names;
}

// The private folder sits inside the test's temporary folder, so it goes when that folder does.
PDFRendererTest::PDFRendererTest() : privateFolder_(folder_ / "Временные") {
    std::filesystem::create_directory(privateFolder_);
    ::chmod(privateFolder_.c_str(), 0700);
    // The options capture the path by value, so the renderer can call them for as long as it
    // lives.
    options_.temporaryFolder = [folder = privateFolder_] { return folder; };
}

PDFPageRenderer& PDFRendererTest::renderer() {
    // The renderer is made from options_ as they are at the first call; later changes to options_
    // do not reach it.
    if (!renderer_) renderer_.emplace(options_);
    return *renderer_;
}

}  // namespace lorvane::testing
