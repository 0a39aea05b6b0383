#pragma once

#include "Lorvane/App/PDF/PDFPageRenderer.h"
#include "Support/TestEnvironment.h"

#include <QImage>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lorvane::testing {

// One PDF call's outcome, as its completion reported it.
struct PDFOutcome {
    bool reported = false;
    int reports = 0;
    std::exception_ptr error;
    // The error's text, or "" on success.
    std::string errorText() const;
};

// Runs one call of `renderer` and waits, serving the event loop, until it
// reports.
PDFOutcome renderPDF(PDFPageRenderer& renderer, const std::string& html, const std::filesystem::path& destination);
// Serves the event loop until the outcome was reported; returns true.
bool waitForOutcome(const PDFOutcome& outcome);

// A page of plain HTML5 with the given style and body.
std::string htmlPage(const std::string& style, const std::string& body);

// The HTML export, with its embedded fonts, of a Russian transcript of that
// many paragraphs, the last one with the given text; 100 paragraphs make
// about ten pages.
std::string transcriptExport(size_t paragraphCount, const std::string& lastParagraph);
// The page with an embedded font that no text uses added to its head, so
// that it has `bytes` bytes.
std::string paddedWithUnusedFont(std::string html, size_t bytes);

// Starts the page engine with a first PDF of its own, written into `folder`.
void startPageEngine(const std::filesystem::path& folder);

// The page sizes of a PDF in points, as pdfinfo reads them.
struct PageSize {
    double width = 0, height = 0;
};
std::vector<PageSize> pdfPageSizes(const std::filesystem::path& pdf);
// The text of a PDF, as pdftotext reads it.
std::string pdfText(const std::filesystem::path& pdf);
// One page of a PDF rasterised by pdftoppm at `dotsPerInch`.
QImage pdfPageImage(const std::filesystem::path& pdf, int page, int dotsPerInch);

// The entries of a folder, by name (none when it does not exist).
std::vector<std::string> folderEntries(const std::filesystem::path& folder);

// A renderer fixture: the renderer's private folder lives in a temporary
// folder, and each test may set options before the renderer is made.
class PDFRendererTest : public ::testing::Test {
protected:
    PDFRendererTest();
    PDFPageRenderer& renderer();
    // The page folders the renderer made and has not removed.
    std::vector<std::string> pageFolders() const { return folderEntries(privateFolder_); }
    std::filesystem::path privateFolder() const { return privateFolder_; }

    TemporaryFolder folder_;
    PDFRenderOptions options_;

private:
    std::filesystem::path privateFolder_;
    std::optional<PDFPageRenderer> renderer_;
};

}  // namespace lorvane::testing
