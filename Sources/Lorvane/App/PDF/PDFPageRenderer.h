#pragma once

#include "Lorvane/App/PDF/PDFRenderOptions.h"

#include <QObject>
#include <QUrl>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

class QWebEnginePage;
class QWebEngineProfile;

namespace lorvane {

class PDFRenderJob;
class PDFRequestGate;

// Prints HTML pages to A4 PDF files off screen. One off-the-record profile
// serves every call of every renderer, made at the first renderer and kept
// until the application ends; each call has a page of its own while it runs, loaded
// from a 0600 copy of the HTML in a 0700 folder of its own that is removed
// when the call ends. The page of a call that succeeded is kept blank for the
// next one, so that its renderer is not started again for every export.
// Calls are independent and may run at the same time. GUI thread only.
class PDFPageRenderer : public QObject {
public:
    using Completion = std::function<void(std::exception_ptr error)>;

    explicit PDFPageRenderer(PDFRenderOptions options = {}, QObject* parent = nullptr);
    // Shuts down, then releases the pages.
    ~PDFPageRenderer() override;

    // The program's renderer, made at the first use, shut down with its
    // pages released when the application is about to quit, and deleted when
    // it ends. Needs the application to exist.
    static PDFPageRenderer& shared();

    // Fails the calls still running with printFailed, then waits, serving the
    // event loop, until the engine is done with the pages of prints cut short
    // (see PDFRenderJob::release): it takes the process down when such a page
    // goes sooner.
    void shutDown();
    // Shuts down, deletes the pages (the calls' and the one kept for the
    // next call), then lets the event loop run once, in which the engine
    // finishes with them: the profile must not go before that.
    void releasePages();

    // Writes the PDF of `html` to `destination` and then calls `done` once:
    // null on success, else a PDFExporter::Failure. Nothing is written on a
    // failure, and an earlier file at the destination stays as it was.
    void write(const std::string& html, const std::filesystem::path& destination, Completion done);

    // Calls whose outcome has not yet been reported.
    size_t callsInProgress() const { return calls_.size(); }

private:
    void finish(const std::string& key, std::exception_ptr error);
    void deletePages();
    QWebEnginePage* takePage();
    void keepWarm(QWebEnginePage* page);

    PDFRenderOptions options_;
    PDFRequestGate* gate_;
    QWebEngineProfile* profile_;
    // A blank page whose renderer is still running, for the next call.
    QWebEnginePage* warmPage_ = nullptr;
    struct Call {
        PDFRenderJob* job;
        std::filesystem::path folder;
        QUrl pageURL;
        Completion done;
    };
    std::map<std::string, Call> calls_;
};

}  // namespace lorvane
