#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

class QByteArray;
class QPageLayout;
class QWebEnginePage;

namespace lorvane {

// The points of a PDF call that its observer is told about.
enum class PDFRenderStage {
    settling,        // the page has loaded and been measured; the wait for its fonts began
    printRequested,  // the print was just asked for
};

// How a PDF page renderer works; the defaults are the program's.
struct PDFRenderOptions {
    // Prints the loaded page with the layout and hands the PDF's bytes (empty
    // when printing failed) to `result`; by default the page's own printToPdf.
    using PrintStep = std::function<void(QWebEnginePage& page, const QPageLayout& layout,
                                         std::function<void(const QByteArray& pdf)> result)>;

    // The private folder in which each call makes its own page folder; by
    // default the program's private temporary folder.
    std::function<std::filesystem::path()> temporaryFolder;
    // A call with no outcome by then fails, whatever it waits for.
    std::chrono::milliseconds watchdog = std::chrono::seconds(120);
    // The longest a measured page is given for the fonts its layout asked for
    // to load; it is printed as soon as they have, and when this runs out.
    std::chrono::milliseconds settleLimit = std::chrono::milliseconds(300);
    PrintStep print{};
    // Told the page height each call measured, after clamping.
    std::function<void(double height)> heightMeasured{};
    // Told when a call reaches a stage, with the call's page.
    std::function<void(PDFRenderStage stage, QWebEnginePage& page)> stageReached{};
};

}  // namespace lorvane
