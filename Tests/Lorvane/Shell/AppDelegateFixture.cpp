/*
 * Implements the recording fakes and the AppDelegateTest fixture that wires them into a
 * LorvaneAppDelegate. Each dialog call notes a panel, alert or question and answers at once with
 * the scripted chosenPath, chosenFiles or accepts, so completion callbacks run before the caller
 * returns. services() fills each AppDelegateServices hook with a lambda that appends a tag to
 * calls or records what it was given. Because RecordingAgent appends to that same list, tests can
 * compare a launch's order in one list. The delegate is built lazily on the first delegate() call
 * and destroyed before the destructor drains the event loop.
 */
#include "AppDelegateFixture.h"

#include "Lorvane/App/Model/RecordDisplayTexts.h"
#include "LorvaneCore/Queue/QueuePersistence.h"
#include "Support/EventWait.h"

#include <QApplication>
#include <QTest>

namespace lorvane::testing {

void RecordingDialogs::chooseSaveFile(const std::string& proposedName, const std::string& message,
                                      std::function<void(std::optional<std::filesystem::path>)> done) {
    panels.push_back({"save", message, proposedName});
    // done runs synchronously with the scripted answer; an unset chosenPath reaches the caller as
    // a cancel.
    done(chosenPath);
}

void RecordingDialogs::chooseFolder(const std::string& message, const std::string& acceptLabel,
                                    std::function<void(std::optional<std::filesystem::path>)> done) {
    panels.push_back({"folder", message, acceptLabel});
    done(chosenPath);
}

void RecordingDialogs::chooseFiles(const std::string& message,
                                   std::function<void(std::vector<std::filesystem::path>)> done) {
    panels.push_back({"files", message, ""});
    done(chosenFiles);
}

void RecordingDialogs::showAlert(const std::string& message, const std::string& informative) {
    alerts.push_back({message, informative});
}

bool RecordingDialogs::confirm(const std::string& message, const std::string& informative,
                               const std::string& acceptButton, const std::string& rejectButton) {
    questions.push_back({message, informative, acceptButton, rejectButton});
    // The scripted accepts value answers every question in the same way until a test changes it.
    return accepts;
}

void RecordingNotifier::flush() {
    std::vector<std::string> titles;
    // collected() is read before the base flush runs, so the titles noted are the ones this flush
    // delivers.
    for (const TranscriptRecord& record : collected()) titles.push_back(record.transcript.sourceFileName());
    flushes.push_back(std::move(titles));
    ReadyNotifier::flush();
}

AppDelegateTest::AppDelegateTest() = default;

AppDelegateTest::~AppDelegateTest() {
    // The delegate is destroyed first, then events it posted are drained while the fixture's
    // stores and recorders still exist.
    delegate_.reset();
    settle();
}

AppDelegateServices AppDelegateTest::services() {
    // note(name) builds a hook that only appends name to calls, for services whose arguments the
    // tests don't check.
    const auto note = [this](std::string call) { return [this, call] { calls.push_back(call); }; };
    return {
        .settings = settings,
        .localizer = localizer,
        .makeQueue =
            [this] {
                ProcessingQueue::Dependencies dependencies;
                dependencies.persistence = std::make_shared<QueuePersistence>(folder / "queue.json");
                dependencies.driver = queueDriver;
                // Keeps the queue the delegate uses so tests can reach it. It persists to the same
                // queue.json that restorableItem writes, so a restored item appears here.
                delegateQueue = ProcessingQueue::create(std::move(dependencies));
                return delegateQueue;
            },
        .modelServices = [this] { return modelServices(); },
        .configureModelRegistry = [this](const std::string& url) { calls.push_back("registry " + url); },
        .startEngine = note("engine"),
        .sweepTemporaryFiles =
            [this](const std::set<std::filesystem::path>& keeping) {
                std::string call = "sweep";
                // Lists the names of the files the sweep must keep, e.g. 'sweep kept.m4a' for one
                // restored file.
                for (const auto& file : keeping) call += " " + file.filename().string();
                calls.push_back(call);
            },
        .restorePostProcessing = note("post-processing"),
        .loadTemplates = note("templates"),
        .readLibrary =
            [this] {
                // Any non-empty libraryFailure makes every read throw, and only the first text is
                // used as the error.
                if (!libraryFailure.empty()) throw std::runtime_error(libraryFailure.front());
                return store.all();
            },
        .observePostProcessing = [this](const std::shared_ptr<PostProcessingObserver>&) { calls.push_back("observe"); },
        .setRenderHandler = [this](PDFBridge::RenderHandler) { calls.push_back("pdf handler"); },
        .makeMenuBarAgent = [this](const std::shared_ptr<ProcessingQueue>&) -> std::unique_ptr<MenuBarAgent> {
            calls.push_back("agent");
            // With makesAgent false the call is still noted, but the delegate gets no agent and
            // agent stays null.
            if (!makesAgent) return nullptr;
            auto made = std::make_unique<RecordingAgent>(calls);
            agent = made.get();
            return made;
        },
        .observeBot = [this](const std::shared_ptr<TelegramBotObserver>&) { calls.push_back("observe bot"); },
        .startBot = [this](const std::shared_ptr<ProcessingQueue>&) { calls.push_back("start bot"); },
        .setUpdateOnChange = [this](std::function<void()>) { calls.push_back("update callback"); },
        .startUpdateChecks = note("start updates"),
        .writePDF =
            [this](const std::string&, const std::filesystem::path& file,
                   std::function<void(std::exception_ptr)> done) {
                // Each print is recorded before it fails or writes, so failed prints are counted
                // in printed as well.
                printed.push_back(file);
                if (pdfFailure) return done(std::make_exception_ptr(std::runtime_error(*pdfFailure)));
                writeFile(file, "%PDF");
                done(nullptr);
            },
        .sendDocumentToOwner =
            [this](const std::filesystem::path& file, const std::string& caption,
                   std::function<void(std::optional<TelegramError>)> done) {
                // Without a scripted upload, the send succeeds at once.
                if (sendDocument) return sendDocument(file, caption, std::move(done));
                done(std::nullopt);
            },
        .readyNotifier = notifier,
        .dialogs = dialogs,
        .startOneShotTimer = timer.starter(),
        .environment = [this] { return environment; },
        .privateTemporary = [this] { return folder.path(); },
        .version = [] { return std::optional<std::string>("0.1.0"); },
        .quit = [this] { quits.push_back("quit"); },
    };
}

LorvaneAppDelegate& AppDelegateTest::delegate() {
    // Built on first use, so a test can change settings, the environment or its hooks before the
    // services are captured.
    if (!delegate_) delegate_ = std::make_unique<LorvaneAppDelegate>(services());
    return *delegate_;
}

void AppDelegateTest::waitFor(const std::function<bool()>& condition) { processEventsUntil(condition); }

void AppDelegateTest::settle() {
    // Five rounds of up to 20 ms each, so that a short chain of posted calls runs to its end.
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace lorvane::testing
