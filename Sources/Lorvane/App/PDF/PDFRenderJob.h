#pragma once

#include "Lorvane/App/PDF/PDFRenderOptions.h"

#include <QObject>
#include <QUrl>
#include <exception>
#include <filesystem>
#include <functional>

class QTimer;
class QVariant;
class QWebEngineLoadingInfo;
class QWebEnginePage;

namespace lorvane {

// One PDF call: loads the page file, measures the page, waits for the fonts
// its layout asked for, prints and writes the PDF. The first outcome ends it: a load
// failure (loadFailed), an empty print, a failed write, a renderer that died
// or a watchdog that ran out (printFailed), or the written file (success).
// Once ended it does nothing more and never prints; a renderer that died is
// never asked to print.
class PDFRenderJob : public QObject {
    Q_OBJECT

public:
    using Finished = std::function<void(std::exception_ptr error)>;

    // Takes `page` as its own: a new page of the renderer's profile, or one
    // that an earlier job gave back through takeReusablePage().
    PDFRenderJob(QWebEnginePage* page, const PDFRenderOptions& options, const std::filesystem::path& pageFile,
                 std::filesystem::path destination, Finished finished, QObject* parent);

    // Starts loading; the outcome reaches `finished` once, later, on the GUI thread.
    void start();
    // Ends the call with `error` unless it has already ended.
    void end(std::exception_ptr error);
    // Deletes the job and its page once the call has ended: at once, or, when
    // a print was cut short, once the engine is done with the page: the page
    // has left its document and the print has answered (unless its renderer
    // died, or it did not answer within the watchdog's time).
    void release();
    // After a call that ended with its PDF written, hands over the page, whose
    // renderer stays alive for the next call; null after any other outcome,
    // when the page goes with the job.
    QWebEnginePage* takeReusablePage();
    // Released after a print cut short and still waiting for the engine to be
    // done with its page: deleting the job now would take the process down.
    bool isTidying() const { return tidying_; }

signals:
    // The engine is done with the page; the job goes next.
    void tidiedUp();

private:
    enum class Stage { idle, loading, measuring, settling, printing, ended };

    void loadingChanged(const QWebEngineLoadingInfo& info);
    void measured(const QVariant& scrollHeight);
    // Prints once no font is loading any more; asks again a little later otherwise.
    void awaitFonts();
    void print();
    void printed(const QByteArray& pdf);
    void failPrinting();
    void finishTidyingIfDone();

    const PDFRenderOptions& options_;
    QWebEnginePage* page_;
    QTimer* settle_;
    QTimer* watchdog_;
    QUrl pageURL_;
    std::filesystem::path destination_;
    Finished finished_;
    Stage stage_ = Stage::idle;
    bool printCutShort_ = false;
    bool succeeded_ = false;
    bool tidying_ = false;
    // The engine has been asked to print and has not answered yet: it calls
    // into the page when it does, so the page must still be there.
    bool answerDue_ = false;
    bool leftDocument_ = false;
};

// The height the page is laid out at: the script's number clamped to
// 400...40000, or 2000 when the script gave no number.
double clampedPageHeight(const QVariant& scrollHeight);

}  // namespace lorvane
