#include "Lorvane/App/PDF/PDFPageRenderer.h"

#include "Lorvane/App/PDF/PDFExporter.h"
#include "Lorvane/App/PDF/PDFRenderJob.h"
#include "Lorvane/App/PDF/PDFRequestGate.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/UUID.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <algorithm>
#include <system_error>
#include <utility>

namespace lorvane {

namespace {

using Failure = PDFExporter::Failure;

// The last rule of every page printed: A4 with the PDF's margins, whatever
// the page's own print rules say, and one CSS pixel to the point (the engine
// prints a CSS pixel as three quarters of a point). On screen the page is
// laid out, and measured, at the printable width (504.57 pt); a page with no
// view of its own would otherwise be laid out zero pixels wide, a word to a
// line, which costs seconds on a long transcript and prints nothing.
constexpr std::string_view pageStyle =
    "\n<style>@page { size: A4; margin: 18mm 16mm; } html { zoom: 1.3333333333; }"
    " @media screen { html { width: 504.57px; } }</style>\n";

QPointer<PDFPageRenderer> sharedRenderer;

void releaseSharedRenderer() { delete sharedRenderer.data(); }

// The engine's side of every renderer: one off-the-record profile (made
// without a storage name, nothing kept on disk) and the gate it asks about
// each request. A profile deleted while the engine is still winding down the
// pages it served, or still starting up, takes the process down, so renderers
// that come and go share this one; it is released with the application,
// after the shared renderer's pages.
struct PageEngine {
    PDFRequestGate gate;
    QWebEngineProfile profile;  // after the gate: it goes first
};

PageEngine* pageEngine = nullptr;

PageEngine& sharedPageEngine() {
    if (!pageEngine) {
        pageEngine = new PageEngine;
        pageEngine->profile.setUrlRequestInterceptor(&pageEngine->gate);
        qAddPostRoutine([] { delete std::exchange(pageEngine, nullptr); });
    }
    return *pageEngine;
}

}  // namespace

PDFPageRenderer::PDFPageRenderer(PDFRenderOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      gate_(&sharedPageEngine().gate),
      profile_(&sharedPageEngine().profile) {
    if (!options_.temporaryFolder) options_.temporaryFolder = platform::folders::makePrivateTemporary;
}

PDFPageRenderer::~PDFPageRenderer() {
    shutDown();
    deletePages();
}

PDFPageRenderer& PDFPageRenderer::shared() {
    if (!sharedRenderer) {
        sharedRenderer = new PDFPageRenderer();
        // Once the event loop has ended, the application's end deletes the
        // renderer and then the profile one right after the other, with no
        // event loop between them: pages still tidying up are waited for,
        // and the pages released, while the loop can still run.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, sharedRenderer, [] { sharedRenderer->releasePages(); });
        // Released with the application, before the page engine itself goes.
        qAddPostRoutine(releaseSharedRenderer);
    }
    return *sharedRenderer;
}

void PDFPageRenderer::shutDown() {
    while (!calls_.empty())
        calls_.begin()->second.job->end(std::make_exception_ptr(Failure(Failure::Kind::printFailed)));
    const auto tidying = [this] {
        const auto jobs = findChildren<PDFRenderJob*>(QString(), Qt::FindDirectChildrenOnly);
        return std::any_of(jobs.begin(), jobs.end(), [](const PDFRenderJob* job) { return job->isTidying(); });
    };
    if (!tidying()) return;
    QEventLoop loop;
    for (PDFRenderJob* job : findChildren<PDFRenderJob*>(QString(), Qt::FindDirectChildrenOnly))
        connect(job, &PDFRenderJob::tidiedUp, &loop, [&] {
            if (!tidying()) loop.quit();
        });
    loop.exec();
}

void PDFPageRenderer::releasePages() {
    shutDown();
    deletePages();
    // The engine lets a deleted page go in work it queues on the event loop.
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

void PDFPageRenderer::deletePages() {
    // The jobs and their pages go, while the options the jobs refer to are still there.
    warmPage_ = nullptr;
    const QObjectList children = this->children();
    qDeleteAll(children);
}

void PDFPageRenderer::write(const std::string& html, const std::filesystem::path& destination, Completion done) {
    const std::string key = platform::UUID::random().string();
    std::filesystem::path folder;
    std::filesystem::path pageFile;
    try {
        folder = platform::makeUniquePrivateFolder(options_.temporaryFolder(), "PDF-");
        pageFile = folder / "page.html";
        platform::writeFileAtomically(html + std::string(pageStyle), pageFile, 0600);
    } catch (const std::exception&) {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
        // Reported from the event loop, as every other outcome is.
        QTimer::singleShot(
            0, this, [done = std::move(done)] { done(std::make_exception_ptr(Failure(Failure::Kind::printFailed))); });
        return;
    }
    auto* job = new PDFRenderJob(
        takePage(), options_, pageFile, destination, [this, key](std::exception_ptr error) { finish(key, error); },
        this);
    const QUrl pageURL = QUrl::fromLocalFile(QString::fromStdString(pageFile.string()));
    gate_->allow(pageURL);
    calls_.emplace(key, Call{job, folder, pageURL, std::move(done)});
    job->start();
}

void PDFPageRenderer::finish(const std::string& key, std::exception_ptr error) {
    auto found = calls_.find(key);
    if (found == calls_.end()) return;
    Call call = std::move(found->second);
    calls_.erase(found);
    gate_->forbid(call.pageURL);
    std::error_code ignored;
    std::filesystem::remove_all(call.folder, ignored);
    if (!warmPage_)
        if (QWebEnginePage* page = call.job->takeReusablePage()) keepWarm(page);
    call.job->release();
    if (call.done) call.done(error);
}

QWebEnginePage* PDFPageRenderer::takePage() {
    if (QWebEnginePage* page = std::exchange(warmPage_, nullptr)) return page;
    return new QWebEnginePage(profile_, this);
}

void PDFPageRenderer::keepWarm(QWebEnginePage* page) {
    page->setParent(this);
    warmPage_ = page;
    // The finished document goes once the page's print callback is over,
    // unless a new call has taken the page by then.
    QTimer::singleShot(0, page, [this, page] {
        if (warmPage_ == page) page->setUrl(QUrl(QStringLiteral("about:blank")));
    });
}

}  // namespace lorvane
