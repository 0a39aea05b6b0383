#include "Lorvane/App/PDF/PDFRenderJob.h"

#include "Lorvane/App/PDF/PDFExporter.h"
#include "LorvaneCore/Export/ExportedFile.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace lorvane {

namespace {

using Failure = PDFExporter::Failure;

constexpr std::chrono::milliseconds fontPollInterval{10};

// A4, portrait, 16 mm at the sides and 18 mm above and below.
QPageLayout a4Layout() {
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(16, 18, 16, 18),
                       QPageLayout::Millimeter);
}

void printWithEngine(QWebEnginePage& page, const QPageLayout& layout, std::function<void(const QByteArray&)> result) {
    page.printToPdf([result = std::move(result)](const QByteArray& pdf) { result(pdf); }, layout);
}

// Whether the process still runs: false once it has ended, reaped or not.
// A process whose state cannot be read counts as running.
bool isRunning(qint64 pid) {
    if (pid <= 0) return true;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return errno != ENOENT;
    std::array<char, 512> line{};
    const ssize_t length = ::read(descriptor, line.data(), line.size() - 1);
    ::close(descriptor);
    if (length <= 0) return true;
    // "pid (name) state ...": the name may hold anything, the state follows its last ")".
    const std::string_view text(line.data(), static_cast<size_t>(length));
    const size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string_view::npos || nameEnd + 2 >= text.size()) return true;
    const char state = text[nameEnd + 2];
    return state != 'Z' && state != 'X';
}

}  // namespace

double clampedPageHeight(const QVariant& scrollHeight) {
    switch (scrollHeight.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double: break;
        default: return 2000;
    }
    const double height = scrollHeight.toDouble();
    if (std::isnan(height)) return 2000;
    return std::clamp(height, 400.0, 40000.0);
}

PDFRenderJob::PDFRenderJob(QWebEnginePage* page, const PDFRenderOptions& options, const std::filesystem::path& pageFile,
                           std::filesystem::path destination, Finished finished, QObject* parent)
    : QObject(parent),
      options_(options),
      page_(page),
      settle_(new QTimer(this)),
      watchdog_(new QTimer(this)),
      pageURL_(QUrl::fromLocalFile(QString::fromStdString(pageFile.string()))),
      destination_(std::move(destination)),
      finished_(std::move(finished)) {
    page_->setParent(this);
    QWebEngineSettings* settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settle_->setSingleShot(true);
    watchdog_->setSingleShot(true);
    connect(settle_, &QTimer::timeout, this, &PDFRenderJob::print);
    // A print that has not answered by then is not waited for any more.
    connect(watchdog_, &QTimer::timeout, this, [this] {
        answerDue_ = false;
        failPrinting();
    });
    connect(page_, &QWebEnginePage::loadingChanged, this, &PDFRenderJob::loadingChanged);
    // A renderer that died answers nothing more, a print already asked for included.
    connect(page_, &QWebEnginePage::renderProcessTerminated, this, [this] {
        answerDue_ = false;
        failPrinting();
    });
}

void PDFRenderJob::start() {
    stage_ = Stage::loading;
    watchdog_->start(options_.watchdog);
    page_->load(pageURL_);
}

void PDFRenderJob::end(std::exception_ptr error) {
    if (stage_ == Stage::ended) return;
    printCutShort_ = stage_ == Stage::printing;
    succeeded_ = !error;
    stage_ = Stage::ended;
    settle_->stop();
    watchdog_->stop();
    disconnect(page_, nullptr, this, nullptr);
    Finished finished = std::move(finished_);
    if (finished) finished(error);
}

QWebEnginePage* PDFRenderJob::takeReusablePage() {
    if (stage_ != Stage::ended || !succeeded_ || !page_ || !isRunning(page_->renderProcessPid())) return nullptr;
    QWebEnginePage* page = page_;
    page->setParent(nullptr);
    page_ = nullptr;
    return page;
}

void PDFRenderJob::release() {
    if (!printCutShort_ || !page_) return deleteLater();
    // The engine goes on with a page for a while after its print was cut
    // short: it leaves the document, and it still answers the print, calling
    // into the page, possibly after the page has left the document. A page
    // deleted before both takes the process down, so the job waits for both
    // events, however long they take.
    tidying_ = true;
    if (!isRunning(page_->renderProcessPid())) answerDue_ = false;
    connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
        leftDocument_ = true;
        finishTidyingIfDone();
    });
    connect(page_, &QWebEnginePage::renderProcessTerminated, this, [this] {
        answerDue_ = false;
        finishTidyingIfDone();
    });
    page_->setUrl(QUrl(QStringLiteral("about:blank")));
}

void PDFRenderJob::finishTidyingIfDone() {
    if (!tidying_ || !leftDocument_ || answerDue_) return;
    tidying_ = false;
    emit tidiedUp();
    deleteLater();
}

void PDFRenderJob::failPrinting() { end(std::make_exception_ptr(Failure(Failure::Kind::printFailed))); }

void PDFRenderJob::loadingChanged(const QWebEngineLoadingInfo& info) {
    // A reused page may still be leaving the earlier call's document.
    if (stage_ != Stage::loading || info.url() != pageURL_) return;
    switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus: return;
        case QWebEngineLoadingInfo::LoadSucceededStatus: break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
        case QWebEngineLoadingInfo::LoadFailedStatus:
            end(std::make_exception_ptr(Failure(Failure::Kind::loadFailed, info.errorString().toStdString())));
            return;
    }
    stage_ = Stage::measuring;
    QPointer<PDFRenderJob> self(this);
    page_->runJavaScript(QStringLiteral("document.body.scrollHeight"), [self](const QVariant& height) {
        if (self) self->measured(height);
    });
}

void PDFRenderJob::measured(const QVariant& scrollHeight) {
    if (stage_ != Stage::measuring) return;
    // The print lays the page out at the printable width itself; the height
    // is measured all the same and told to whoever watches.
    const double height = clampedPageHeight(scrollHeight);
    if (options_.heightMeasured) options_.heightMeasured(height);
    stage_ = Stage::settling;
    settle_->start(options_.settleLimit);
    if (options_.stageReached) options_.stageReached(PDFRenderStage::settling, *page_);
    awaitFonts();
}

void PDFRenderJob::awaitFonts() {
    if (stage_ != Stage::settling) return;
    // The measurement laid the page out, which asked for every font its text
    // uses; the print lays it out again at the page size with those fonts.
    // Asked in a world of our own, where the page's scripts cannot answer.
    QPointer<PDFRenderJob> self(this);
    page_->runJavaScript(QStringLiteral("document.fonts.status"), QWebEngineScript::ApplicationWorld,
                         [self](const QVariant& status) {
                             if (!self || self->stage_ != Stage::settling) return;
                             if (status.toString() == QStringLiteral("loaded"))
                                 self->print();
                             else
                                 QTimer::singleShot(fontPollInterval, self, &PDFRenderJob::awaitFonts);
                         });
}

void PDFRenderJob::print() {
    if (stage_ != Stage::settling) return;
    // The engine reports a dead renderer late, and asking a dead one to print
    // aborts the whole process.
    if (!isRunning(page_->renderProcessPid())) return failPrinting();
    settle_->stop();
    stage_ = Stage::printing;
    QPointer<PDFRenderJob> self(this);
    answerDue_ = true;
    auto result = [self](const QByteArray& pdf) {
        if (!self) return;
        self->answerDue_ = false;
        self->printed(pdf);
        self->finishTidyingIfDone();
    };
    if (options_.print)
        options_.print(*page_, a4Layout(), result);
    else
        printWithEngine(*page_, a4Layout(), result);
    if (stage_ == Stage::printing && options_.stageReached)
        options_.stageReached(PDFRenderStage::printRequested, *page_);
}

void PDFRenderJob::printed(const QByteArray& pdf) {
    if (stage_ != Stage::printing) return;
    if (pdf.isEmpty()) return failPrinting();
    try {
        writeExportedFile(std::string_view(pdf.constData(), static_cast<size_t>(pdf.size())), destination_);
    } catch (const std::exception&) {
        return failPrinting();
    }
    end(nullptr);
}

}  // namespace lorvane
