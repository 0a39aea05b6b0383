/*
 * Runs the windowed program from the GUI thread. launch performs the start-up steps in a fixed
 * order, each guarded so that a failure is logged and the later steps still run. It then queues
 * the opened files and replays any hand-offs held back meanwhile. A single Observer receives
 * changes from the queue, the post-processing queue and the bot, and the delegate turns them into
 * refreshes of the model (once a window exists) and of the tray agent. The model and window are
 * built on the first showWindow; each finished item reloads the library, collects a ready notice
 * for a new record and flushes once the queue is idle.
 */
#include "Lorvane/Shell/LorvaneAppDelegate.h"

#include "Lorvane/App/Desktop/DesktopRegistration.h"
#include "Lorvane/App/Desktop/ReadyNotifier.h"
#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/ProcessingQueueBridge.h"
#include "Lorvane/Shell/AboutPanel.h"
#include "Lorvane/Shell/Dialogs.h"
#include "Lorvane/Shell/MainWindow.h"
#include "Lorvane/Tray/MenuBarAgent.h"
#include "Lorvane/UI/RootView.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/PostProcessing/PostProcessingObserver.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Telegram/TelegramBotObserver.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Files/Folders.h"
#include "Platform/MainBundle.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <algorithm>

namespace lorvane {

// The services' one observer: reaches the delegate weakly and does nothing once it is gone.
class LorvaneAppDelegate::Observer : public ProcessingQueueObserver,
                                     public PostProcessingObserver,
                                     public TelegramBotObserver {
public:
    explicit Observer(LorvaneAppDelegate* delegate) : delegate_(delegate) {}

    void queueDidChange(ProcessingQueue&) override {
        if (delegate_) delegate_->queueDidChange();
    }
    void queueDidFinishItem(ProcessingQueue&, const QueueItem& item) override {
        if (delegate_) delegate_->queueDidFinishItem(item.recordID);
    }
    void postProcessingDidChange(PostProcessingQueue&) override {
        if (delegate_) delegate_->postProcessingDidChange();
    }
    void telegramBotDidChange(TelegramBot&) override {
        if (delegate_) delegate_->telegramBotDidChange();
    }

private:
    // QPointer clears itself when the delegate is destroyed, so services that outlive it call into
    // nothing.
    QPointer<LorvaneAppDelegate> delegate_;
};

// queue_ is declared after services_, so makeQueue runs on the services already moved in. The
// observer is made here but attached only in the launch's observers step.
LorvaneAppDelegate::LorvaneAppDelegate(AppDelegateServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      queue_(services_.makeQueue()),
      observer_(std::make_shared<Observer>(this)) {}

// First blocks until the background library read has kept its promise. The parentless window and
// About panel are deleted explicitly, the window before the model it was built on.
LorvaneAppDelegate::~LorvaneAppDelegate() {
    if (onboardingRead_.valid()) onboardingRead_.wait();
    delete window_.data();
    delete about_.data();
    model_.reset();
}

QMainWindow* LorvaneAppDelegate::window() const { return window_.data(); }

// The language is read at each call, so texts built after a change of language follow it.
std::string LorvaneAppDelegate::text(std::string_view russian, std::string_view english) const {
    return localizedText(russian, english, services_.localizer.language());
}

std::string LorvaneAppDelegate::productName() const { return text("Лорвейн", "Lorvane"); }

// --- Life ---

void LorvaneAppDelegate::launch(const std::vector<std::filesystem::path>& files) {
    // Desktop registration runs on the task pool and is not waited for. launched_ is set only
    // after the opened files are queued, so hand-offs arriving during launch are held and then
    // replayed after those files, in arrival order.
    runLaunchSequence();
    platform::TaskPool::shared().post(
        [](std::stop_token) { registerDesktopFiles(platform::MainBundle::current(), platform::folders::dataHome()); });
    if (!files.empty()) application(files);
    launched_ = true;
    const std::vector<share::HandoffRequest> pending = std::move(pendingHandoffs_);
    pendingHandoffs_.clear();
    for (const share::HandoffRequest& request : pending) handOff(request);
}

void LorvaneAppDelegate::handOff(const share::HandoffRequest& request) {
    if (!launched_) {
        pendingHandoffs_.push_back(request);
        return;
    }
    // A reopen request ignores any files it carries; an open request with no files does nothing.
    if (request.reopen) return reopen();
    std::vector<std::filesystem::path> files(request.open.begin(), request.open.end());
    if (!files.empty()) application(files);
}

void LorvaneAppDelegate::runLaunchSequence() {
    Settings& settings = services_.settings;
    QPointer<LorvaneAppDelegate> self(this);
    // Catches every exception from its step and logs the step's name, so no step stops the ones
    // after it.
    const auto step = [](const char* name, const std::function<void()>& work) {
        try {
            work();
        } catch (const std::exception& error) {
            log(std::string("Запуск: шаг «") + name + "» не удался — " + error.what());
        } catch (...) {
            log(std::string("Запуск: шаг «") + name + "» не удался");
        }
    };

    step("registry", [&] { services_.configureModelRegistry(settings.modelRegistryURL()); });
    step("engine", [&] {
        // Queued to the event loop, so the engine starts only after launch returns and the loop
        // runs. Its errors are therefore logged inside the queued call, because the step's own
        // catch has already returned.
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (!self) return;
                try {
                    self->services_.startEngine();
                } catch (const std::exception& error) {
                    log(std::string("Запуск: движок не запущен — ") + error.what());
                }
            },
            Qt::QueuedConnection);
    });
    // The queue comes back before the sweep, so the sweep keeps the files its items still need.
    step("queue", [&] { queue_->restore(); });
    step("sweep", [&] {
        std::set<std::filesystem::path> keeping;
        // Every item's file is kept, whatever state the item is in.
        for (const QueueItem& item : queue_->items()) keeping.insert(item.fileURL);
        services_.sweepTemporaryFiles(keeping);
    });
    step("post-processing", [&] { services_.restorePostProcessing(); });
    step("templates", [&] { services_.loadTemplates(); });
    step("onboarding", [&] { skipOnboardingForExistingInstall(); });
    step("observers", [&] {
        // The same observer object serves the queue and post-processing here, and the bot in the
        // bot step.
        queue_->setObserver(observer_);
        services_.observePostProcessing(observer_);
    });
    step("pdf", [&] {
        services_.setRenderHandler(
            [self](const std::string& html, const std::filesystem::path& destination, PDFBridge::Completion done) {
                // Once the delegate is gone, the handler answers with a PDFBridgeError instead of
                // printing.
                if (!self) return done(std::make_exception_ptr(PDFBridgeError()));
                self->services_.writePDF(html, destination, std::move(done));
            });
    });
    step("menu", [&] { installMenu(); });
    step("language", [&] {
        // The desktop shows the display name for the tray item and after the
        // titles of the program's other windows.
        QGuiApplication::setApplicationDisplayName(QString::fromStdString(productName()));
        // On a language change the menu is rebuilt and the display name and window title are set
        // again. The delegate is the connection's context, so the connection ends with it.
        connect(&services_.localizer, &Localizer::lorvaneLanguageDidChange, this, [this] {
            installMenu();
            QGuiApplication::setApplicationDisplayName(QString::fromStdString(productName()));
            if (window_) window_->setWindowTitle(QString::fromStdString(productName()));
        });
    });
    step("agent", [&] {
        menuBar_ = services_.makeMenuBarAgent(queue_);
        // The factory may return null; then no callbacks are set, and updateAgent later does
        // nothing.
        if (!menuBar_) return;
        menuBar_->onShowWindow = [self] {
            if (self) self->showWindow();
        };
        menuBar_->onOpenFiles = [self] {
            if (self) self->openFiles();
        };
        menuBar_->onOpenSettings = [self] {
            if (self) self->openSettings();
        };
        menuBar_->onQuit = [self] {
            if (self) self->requestQuit();
        };
    });
    step("bot", [&] {
        services_.observeBot(observer_);
        // The observer is attached whether or not the bot is enabled; the bot itself starts only
        // when the setting is on, and with the delegate's own queue.
        if (settings.telegramEnabled()) services_.startBot(queue_);
    });
    step("updates", [&] {
        services_.setUpdateOnChange([self] {
            if (self && self->model_) self->model_->refreshUpdate();
        });
        if (settings.automaticUpdateChecks()) services_.startUpdateChecks();
    });
    step("window", [&] {
        if (settings.openWindowAtLaunch()) showWindow();
    });
    step("probe", [&] { startLaunchProbe(); });
}

// A stored onboarding step is left alone. A stored interface language or a bot token marks an
// existing install and sets step 4 at once. Otherwise the library is read on the task pool, and
// only a non-empty library sets step 4, back on the GUI thread and only if no step was stored
// meanwhile.
void LorvaneAppDelegate::skipOnboardingForExistingInstall() {
    Settings& settings = services_.settings;
    if (settings.defaults().object("onboardingStep")) return;
    if (settings.defaults().object("interfaceLanguage") || settings.telegramToken()) {
        settings.setOnboardingStep(4);
        return;
    }
    auto finished = std::make_shared<std::promise<void>>();
    onboardingRead_ = finished->get_future().share();
    QPointer<LorvaneAppDelegate> self(this);
    platform::TaskPool::shared().post([read = services_.readLibrary, finished, self](std::stop_token) {
        bool hasRecords = false;
        try {
            hasRecords = !read().empty();
        } catch (...) {
            // An unreadable library counts as an empty one.
        }
        // The promise is kept before the GUI call is posted, so the destructor's wait never
        // depends on the event loop running.
        finished->set_value();
        if (!hasRecords) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self && !self->services_.settings.defaults().object("onboardingStep"))
                    self->services_.settings.setOnboardingStep(4);
            },
            Qt::QueuedConnection);
    });
}

void LorvaneAppDelegate::application(const std::vector<std::filesystem::path>& files) {
    queue_->add(files, QueueItemOrigin::local());
}

void LorvaneAppDelegate::reopen() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Any visible, unminimized top-level widget counts, not just the main window, and it stops the
    // window from being shown.
    const bool anyVisible = std::any_of(windows.begin(), windows.end(), [](const QWidget* widget) {
        return widget->isVisible() && widget->isWindow() && !widget->isMinimized();
    });
    if (!anyVisible) showWindow();
}

void LorvaneAppDelegate::requestQuit() {
    // The confirmation's default is to stay, so the quit goes on only when the queue is idle or
    // the user accepts. The geometry is saved before the event loop ends.
    if (queue_->isBusy() && !services_.dialogs->confirm(
                                text("Обработка не закончена", "Processing isn’t finished"),
                                text("Файлы в очереди ещё обрабатываются. Выйти и потерять несохранённый результат?",
                                     "Files in the queue are still being processed. Quit and lose the unsaved result?"),
                                text("Выйти", "Quit"), text("Остаться", "Stay")))
        return;
    if (window_) saveWindowGeometry();
    services_.quit();
}

// --- Actions ---

void LorvaneAppDelegate::openFiles() {
    QPointer<LorvaneAppDelegate> self(this);
    services_.dialogs->chooseFiles(text("Выберите аудио или видео", "Choose audio or video"),
                                   [self](std::vector<std::filesystem::path> files) {
                                       // A cancelled panel answers an empty list, which adds
                                       // nothing.
                                       if (self && !files.empty()) self->queue_->add(files, QueueItemOrigin::local());
                                   });
}

void LorvaneAppDelegate::cancelAll() { queue_->cancelAll(); }

void LorvaneAppDelegate::showAbout() {
    // The panel deletes itself on close and about_ is a QPointer, so the next call builds a new
    // one with the language and version current at that moment.
    if (!about_) {
        about_ = new AboutPanel(services_.localizer.language(), services_.version());
        about_->setAttribute(Qt::WA_DeleteOnClose);
    }
    about_->show();
    about_->raise();
    about_->activateWindow();
}

// --- The model and the window ---

std::unique_ptr<AppModel> LorvaneAppDelegate::makeModel() {
    // The model's own quit request is replaced, so quitting from the model also asks about a busy
    // queue. The cancel-all handler is a static on ProcessingQueueBridge, reset every time a model
    // is made.
    AppModelServices modelServices = services_.modelServices();
    QPointer<LorvaneAppDelegate> self(this);
    modelServices.requestQuit = [self] {
        if (self) self->requestQuit();
    };
    auto model = std::make_unique<AppModel>(queue_, std::move(modelServices));
    model->setOnPickFiles([self] {
        if (self) self->openFiles();
    });
    model->setOnExport([self](const TranscriptRecord& record, ExportFormat format) {
        if (self) self->exportRecord(record, format);
    });
    model->setOnExportMany([self](const std::vector<TranscriptRecord>& records, ExportFormat format) {
        if (self) self->exportRecords(records, format);
    });
    model->setOnSendToTelegram([self](const TranscriptRecord& record, ExportFormat format) {
        // Runs on a later turn of the event loop, not inside the model's callback, with the record
        // copied into the call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, record, format] {
                if (self) self->sendToTelegram(record, format);
            },
            Qt::QueuedConnection);
    });
    ProcessingQueueBridge::cancelAllHandler = [self] {
        if (self) self->queue_->cancelAll();
    };
    return model;
}

void LorvaneAppDelegate::showWindow() {
    // An existing window is only brought forward. Otherwise a fresh model replaces any earlier one
    // before a new window is built.
    if (window_) {
        window_->show();
        window_->raise();
        window_->activateWindow();
        return;
    }
    model_ = makeModel();
    showFreshWindow();
    openScreenForProbe();
}

void LorvaneAppDelegate::showFreshWindow() {
    QPointer<LorvaneAppDelegate> self(this);
    // The window's callback saves the geometry through the weak pointer.
    auto* window = new MainWindow([self] {
        if (self) self->saveWindowGeometry();
    });
    window->setWindowTitle(QString::fromStdString(productName()));
    window->setMinimumSize(820, 520);
    window->resize(1000, 660);
    // The window is light whatever the desktop's colours are.
    QPalette palette = window->palette();
    // All colour groups are set, so inactive and disabled states keep the same paper and ink.
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(QPalette::All, role, LP::C::paper);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::All, role, LP::C::ink);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    window->setCentralWidget(new RootView(*model_, services_.settings.onboardingStep()));
    // Runs before show, so a saved geometry overrides the default size and the centring.
    centreAndRestore(*window);
    window_ = window;
    installMenu();
    window->show();
    window->raise();
    window->activateWindow();
}

// Centres on the primary screen's available area first. For example, a 1000×660 window on a
// 1920×1040 area at the origin gets its top-left at (460, 190). A stored non-empty geometry then
// replaces both position and size; with no primary screen, only the restore happens.
void LorvaneAppDelegate::centreAndRestore(QMainWindow& window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), window.size());
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
    const auto saved = services_.settings.defaults().data("LorvaneMainWindow");
    if (!saved || saved->bytes.empty()) return;
    const QByteArray geometry(reinterpret_cast<const char*>(saved->bytes.data()),
                              static_cast<qsizetype>(saved->bytes.size()));
    window.restoreGeometry(geometry);
}

void LorvaneAppDelegate::saveWindowGeometry() {
    if (!window_) return;
    const QByteArray geometry = window_->saveGeometry();
    // Raw bytes under the same key that centreAndRestore reads.
    services_.settings.defaults().set("LorvaneMainWindow",
                                      platform::DefaultsData{std::vector<uint8_t>(geometry.begin(), geometry.end())});
}

void LorvaneAppDelegate::openSettings() {
    showWindow();
    // showWindow builds the model when it is missing. The open record is closed first, and the
    // sidebar is set only when it is not already on settings.
    if (!model_) return;
    model_->closeRecord();
    if (model_->sidebarItem() != SidebarItem::settings) model_->setSidebarItem(SidebarItem::settings);
}

// --- Observed changes ---

void LorvaneAppDelegate::updateAgent() {
    if (!menuBar_) return;
    menuBar_->updateMark();
    // The panel is rebuilt only while it is shown.
    if (menuBar_->isPanelVisible()) menuBar_->updatePanel();
    menuBar_->updateDockTile();
}

void LorvaneAppDelegate::queueDidChange() {
    if (model_) model_->refreshQueue();
    updateAgent();
}

void LorvaneAppDelegate::telegramBotDidChange() {
    updateAgent();
    if (model_) model_->refreshTelegram();
}

void LorvaneAppDelegate::postProcessingDidChange() {
    if (model_) model_->refreshAfterPostProcessing();
}

void LorvaneAppDelegate::queueDidFinishItem(const std::optional<platform::UUID>& recordID) {
    // Only an item's first finish brings a new record; the speaker pass
    // finishes it again with the same one.
    const bool isNew = recordID && finishedRecords_.insert(*recordID).second;
    QPointer<LorvaneAppDelegate> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, newRecord = isNew ? recordID : std::nullopt] {
            if (self) self->runReadyNotification(newRecord);
        },
        Qt::QueuedConnection);
}

void LorvaneAppDelegate::runReadyNotification(const std::optional<platform::UUID>& newRecord) {
    // Without a window's model there is no list to search, so the run only tries to flush. For
    // example, with two items finishing in turn, the first run collects its record but sees the
    // second still running; the second run collects its own record and flushes both.
    if (!model_) return flushIfIdle();
    // The record is found by its identifier: any other reload (the list's
    // first, a post-processing refresh, another item's finish) may already
    // show it, or show other new records beside it.
    QPointer<LorvaneAppDelegate> self(this);
    model_->reloadLibrary([self, newRecord] {
        if (!self) return;
        if (self->model_ && newRecord) {
            const auto& records = self->model_->records();
            const auto fresh = std::find_if(records.begin(), records.end(),
                                            [&](const TranscriptRecord& record) { return record.id == *newRecord; });
            if (fresh != records.end()) self->services_.readyNotifier->collect(*fresh);
        }
        self->flushIfIdle();
    });
}

void LorvaneAppDelegate::flushIfIdle() {
    const auto& items = queue_->items();
    // Waiting, running and adding speakers count as active. With no item in those states, the
    // collected notices are flushed.
    const bool active = std::any_of(items.begin(), items.end(), [](const QueueItem& item) {
        using Kind = QueueItemState::Kind;
        return item.state.kind == Kind::waiting || item.state.kind == Kind::running ||
               item.state.kind == Kind::addingSpeakers;
    });
    if (!active) services_.readyNotifier->flush();
}

}  // namespace lorvane
