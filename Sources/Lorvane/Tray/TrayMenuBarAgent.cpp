/*
 * Drives the tray presence from the processing queue, the engine's readiness and the bot.
 * refresh() recomputes the tray mark and tooltip, the open panel through PanelFeed, and the
 * launcher tile; readiness updates, panel actions, allow actions and the end of a drag all call
 * it. Clicks on the icon toggle the panel or pop up the service menu. Drops on the panel or the
 * pad go through MenuBarDropController, which calls back into the DropControllerHost overrides
 * here. Work that may block, such as watching readiness or reading the library, runs on pool
 * workers and returns through postToMain, checked against the weak self_ pointer.
 */
#include "Lorvane/Tray/TrayMenuBarAgent.h"

#include "Lorvane/App/Desktop/LaunchAtLogin.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/Program/MediaDurations.h"
#include "Lorvane/Tray/LibrarySkip.h"
#include "Lorvane/Tray/MenuBarTexts.h"
#include "Lorvane/UI/MenuBar/DropPad.h"
#include "Lorvane/UI/MenuBar/MenuPanelView.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Pipeline/PipelineStage.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/TaskPool.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace lorvane {

namespace {

// Pixels between the fallback anchor and the top and right edges of the screen's available area.
constexpr int fallbackInset = 6;

// Returns the earliest unfinished item in queue order, which is the item the mark and the tile
// report, or nullptr when every item is finished or the queue is empty.
const QueueItem* firstActive(const ProcessingQueue& queue) {
    for (const QueueItem& item : queue.items())
        if (!item.state.isFinished()) return &item;
    return nullptr;
}

// The "doc.text" symbol in the marks' grey: the icon when a glyph is missing.
QIcon fallbackIcon() {
    // Adds two pixmaps of the same symbol, the second with the extra argument 2, and leaves it to
    // QIcon to pick between them when it paints.
    QIcon icon;
    icon.addPixmap(LP::symbol(LP::Symbol::docText, MenuBarMarks::side, MenuBarMarks::grey));
    icon.addPixmap(LP::symbol(LP::Symbol::docText, MenuBarMarks::side, MenuBarMarks::grey, 2));
    return icon;
}

// Fills every service left null or empty with the program's shared instance. The drop options
// reuse the agent's own durations and pool, and their language lambda reads the localizer on each
// call, so a language switch reaches the drop logic.
MenuBarAgentServices withDefaults(MenuBarAgentServices services) {
    if (!services.localizer) services.localizer = &Localizer::shared();
    if (!services.launchAtLogin) services.launchAtLogin = &LaunchAtLogin::shared();
    if (!services.durations) services.durations = &MediaDurations::shared();
    if (!services.pool) services.pool = &platform::TaskPool::shared();
    if (services.marksFolder.isEmpty()) services.marksFolder = MenuBarMarks::programFolder();
    if (!services.drops.durations) services.drops.durations = services.durations;
    if (!services.drops.pool) services.drops.pool = services.pool;
    if (!services.drops.language)
        services.drops.language = [localizer = services.localizer] { return localizer->language(); };
    return services;
}

}  // namespace

// Hands the drag messages of the panel or the pad to the drop logic.
class TrayMenuBarAgent::DropTarget : public PanelDropTarget {
public:
    // Both targets share one controller; target_ alone tells the controller whether a drag is over
    // the panel or over the pad.
    DropTarget(MenuBarDropController& drops, MenuBarDropController::Target target) : drops_(drops), target_(target) {}
    Qt::DropAction dragEntered(const QMimeData& data) override { return drops_.dragEntered(data, target_); }
    Qt::DropAction dragMoved(const QMimeData& data) override { return drops_.dragMoved(data, target_); }
    void dragLeft() override { drops_.dragLeft(); }
    bool dropped(const QMimeData& data) override { return drops_.dropped(data); }

private:
    MenuBarDropController& drops_;
    MenuBarDropController::Target target_;
};

// The readiness observer's registration, made and removed on pool workers.
struct TrayMenuBarAgent::ReadinessLink {
    // Guards id and agentGone between the destructor on the GUI thread and the worker that
    // registers the observer.
    std::mutex mutex;
    std::optional<platform::UUID> id;
    // Set by the destructor; a worker that finishes registering after this removes its own
    // registration instead of storing the id.
    bool agentGone = false;
};

// The initializers read services_, which works only because services_ is declared before tray_,
// dockTile_, marks_ and panelModel_. marks_ gets 4 fill steps under reduced motion, else 8.
TrayMenuBarAgent::TrayMenuBarAgent(const std::shared_ptr<ProcessingQueue>& queue, MenuBarAgentServices services)
    : queue_(queue),
      services_(withDefaults(std::move(services))),
      tray_(services_.makeTray ? services_.makeTray() : nullptr),
      dockTile_(services_.makeDockTile ? services_.makeDockTile() : nullptr),
      marks_(services_.marksFolder, services_.reduceMotion && services_.reduceMotion() ? 4 : 8),
      serviceMenu_(std::make_unique<QMenu>()),
      panelModel_(*services_.localizer),
      self_(std::make_shared<TrayMenuBarAgent*>(this)) {
    // Rebuilding on aboutToShow keeps the menu current however the host opens it.
    QObject::connect(serviceMenu_.get(), &QMenu::aboutToShow, serviceMenu_.get(), [this] { rebuildServiceMenu(); });

    PanelFeed::Inputs inputs;
    inputs.queue = queue_;
    inputs.readiness = [this] { return readiness_; };
    inputs.statusText = [this] { return statusText(); };
    inputs.pendingChats = services_.pendingChats;
    inputs.allowChat = services_.allowChat;
    inputs.retryEngine = services_.retryEngine;
    inputs.localizer = services_.localizer;
    inputs.durations = services_.durations;
    inputs.pool = services_.pool;
    PanelFeed::Callbacks callbacks;
    // The handlers are looked up when the callback runs, so they may be set after construction.
    callbacks.openFiles = [this] {
        if (onOpenFiles) onOpenFiles();
    };
    callbacks.showWindow = [this] {
        if (onShowWindow) onShowWindow();
    };
    callbacks.openSettings = [this] {
        if (onOpenSettings) onOpenSettings();
    };
    callbacks.closePanel = [this] { panel_->closePanel(); };
    callbacks.refresh = [this] { refresh(); };
    callbacks.quit = [this] {
        if (onQuit) onQuit();
    };
    feed_ = std::make_unique<PanelFeed>(panelModel_, std::move(inputs), std::move(callbacks));
    panel_ =
        std::make_unique<MenuBarPanel>(new MenuPanelView(panelModel_, *services_.localizer), services_.panelCloseDelay);

    // Converts to the private base here, inside the class, where the conversion is allowed.
    DropControllerHost& host = *this;
    drops_ = std::make_unique<MenuBarDropController>(host, services_.drops);
    panelTarget_ = std::make_unique<DropTarget>(*drops_, MenuBarDropController::Target::panel);
    padTarget_ = std::make_unique<DropTarget>(*drops_, MenuBarDropController::Target::pad);
    panel_->setDropTarget(panelTarget_.get());

    // Without a shown icon no handler or menu is attached, and the panel can then be opened only
    // through openForProbe.
    if (tray_ && tray_->isShown()) {
        tray_->setIcon(marks_.icon(MarkState::idle).value_or(fallbackIcon()));
        tray_->onClick = [this](TrayIcon::Click click) { handleClick(click); };
        tray_->setContextMenu(serviceMenu_.get());
    }
    // No tray icon has a window a drag could reach; the panel and the pad take drops instead.
    log("Строка меню: у кнопки нет окна — приём файла на значок не работает");
    // Runs last, once refresh() can reach every member it uses.
    observeReadiness();
}

// Members are destroyed in reverse order: serviceMenu_ before tray_, and panelTarget_ before
// panel_. Detaching them first keeps the tray and the panel from holding pointers to objects
// already gone.
TrayMenuBarAgent::~TrayMenuBarAgent() {
    if (tray_) tray_->setContextMenu(nullptr);
    panel_->setDropTarget(nullptr);
    if (pad_) delete pad_.data();
    // No link means readiness was never observed, so there is nothing to unregister.
    if (!readinessLink_) return;
    std::lock_guard lock(readinessLink_->mutex);
    readinessLink_->agentGone = true;
    // With no id yet, the registering worker sees agentGone and removes the registration itself.
    // Removal is posted to the pool because each call to the engine host waits for it.
    if (readinessLink_->id && services_.removeReadinessObserver)
        services_.pool->post(
            [remove = services_.removeReadinessObserver, id = *readinessLink_->id](std::stop_token) { remove(id); });
}

QString TrayMenuBarAgent::text(const char* russian, const char* english) const {
    return services_.localizer->text(russian, english);
}

// Registration runs on a pool worker. Each readiness update is sent to the main thread, and there
// it takes effect only while the agent still exists, which self_'s weak pointer confirms.
void TrayMenuBarAgent::observeReadiness() {
    if (!services_.observeReadiness) return;
    readinessLink_ = std::make_shared<ReadinessLink>();
    services_.pool->post([link = readinessLink_, observe = services_.observeReadiness,
                          remove = services_.removeReadinessObserver,
                          self = std::weak_ptr<TrayMenuBarAgent*>(self_)](std::stop_token) {
        platform::UUID id;
        try {
            id = observe([self](const EngineReadiness& readiness) {
                platform::postToMain([self, readiness] {
                    if (const auto agent = self.lock()) {
                        (*agent)->readiness_ = readiness;
                        (*agent)->refresh();
                    }
                });
            });
        } catch (const std::exception& error) {
            // If observing fails, readiness_ keeps its initial value and the agent never hears
            // from the engine.
            log(std::string("Строка меню: не удалось следить за моделью — ") + error.what());
            return;
        }
        // Storing the id and checking agentGone under one lock means exactly one side, this worker
        // or the destructor, removes the registration.
        std::unique_lock lock(link->mutex);
        if (!link->agentGone) {
            link->id = id;
            return;
        }
        // Unlocks before removing, because the call waits on the engine host.
        lock.unlock();
        if (remove) remove(id);
    });
}

void TrayMenuBarAgent::refresh() {
    updateMark();
    // Skips building panel content while the panel is closed; handleClick updates it before
    // showing.
    if (isPanelVisible()) updatePanel();
    updateDockTile();
}

QString TrayMenuBarAgent::statusText() const {
    return lorvane::statusText(readiness_, services_.localizer->language());
}

QString TrayMenuBarAgent::telegramStatusText() const {
    const TelegramBotState state = services_.botState ? services_.botState() : TelegramBotState::stopped();
    return lorvane::telegramStatusText(state, services_.localizer->language());
}

// A working mark sets the image on every call, since the fill changes with the fraction. If the
// working glyph is missing the icon goes blank and hasImage_ turns false, which makes the next
// idle or alert mark apply even when markState_ already matches. Other marks skip the call when
// nothing changed.
void TrayMenuBarAgent::applyMark(MarkState mark, std::optional<double> fraction) {
    if (!tray_ || !tray_->isShown()) return;
    if (mark == MarkState::working) {
        markState_ = MarkState::working;
        const std::optional<QIcon> icon = marks_.working(fillStep(fraction, marks_.steps()));
        tray_->setIcon(icon.value_or(QIcon()));
        hasImage_ = icon.has_value();
        return;
    }
    if (markState_ == mark && hasImage_) return;
    markState_ = mark;
    tray_->setIcon(marks_.icon(mark).value_or(fallbackIcon()));
    hasImage_ = true;
}

void TrayMenuBarAgent::updateMark() {
    // A drag mark set through showDragMark is not overwritten while the drag lasts.
    if (drops_->dragMark() || !tray_ || !tray_->isShown()) return;
    const auto queue = queue_.lock();
    const QueueItem* first = queue ? firstActive(*queue) : nullptr;
    // Priority runs from a running item, to a failed engine, to pending bot requests, to a
    // downloading engine, to idle. A queued item that is not yet running falls through to the
    // engine's state.
    if (first && first->state.kind == QueueItemState::Kind::running) {
        applyMark(MarkState::working, first->state.fraction);
        // The tooltip names the stage and the file, for example a stage title followed by ":
        // talk.m4a".
        tray_->setToolTip(QString::fromStdString(title(first->state.stage, services_.localizer->language())) +
                          QStringLiteral(": ") + QString::fromStdString(first->fileURL.filename().string()));
        return;
    }
    if (readiness_.kind == EngineReadiness::Kind::failed) {
        applyMark(MarkState::alert);
        tray_->setToolTip(statusText());
        return;
    }
    if (services_.pendingChats && !services_.pendingChats().empty()) {
        applyMark(MarkState::alert);
        tray_->setToolTip(text("Кто-то просит доступ к боту", "Someone is asking the bot for access"));
        return;
    }
    if (readiness_.kind == EngineReadiness::Kind::downloading)
        applyMark(MarkState::working, readiness_.fraction);
    else
        applyMark(MarkState::idle);
    tray_->setToolTip(statusText());
}

void TrayMenuBarAgent::updatePanel() { feed_->updatePanel(); }

bool TrayMenuBarAgent::isPanelVisible() const { return panel_->isVisible(); }

// Counts the unfinished items and finds the first one. A running first item shows a bar with its
// fraction clamped to 0…1, and NaN or a missing fraction shows as 0. The tile gets a badge only
// when at least 2 items are active.
void TrayMenuBarAgent::updateDockTile() {
    const auto queue = queue_.lock();
    int active = 0;
    const QueueItem* first = nullptr;
    if (queue) {
        for (const QueueItem& item : queue->items()) {
            if (item.state.isFinished()) continue;
            ++active;
            if (!first) first = &item;
        }
    }
    std::optional<double> bar;
    if (first && first->state.kind == QueueItemState::Kind::running) {
        const double fraction = first->state.fraction.value_or(0);
        bar = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    }
    const std::optional<QString> badge = active >= 2 ? std::optional(QString::number(active)) : std::nullopt;
    // The bar is compared in whole percent: fractions 0.421 and 0.424 both round to 42, so the
    // second call leaves the tile as it is. A step of -1 stands for no bar.
    const int step = bar ? static_cast<int>(std::lround(*bar * 100)) : -1;
    if (dockShown_ && dockShown_->first == step && dockShown_->second == badge) return;
    dockShown_ = std::pair(step, badge);
    if (dockTile_) dockTile_->show(bar, badge);
}

// Uses the icon's rectangle when the host reports one, else a 1×1 rectangle at the last click
// point. Without a shown icon it ignores the click point.
QRect TrayMenuBarAgent::anchor() const {
    if (tray_ && tray_->isShown()) {
        const QRect icon = tray_->geometry();
        if (!icon.isEmpty()) return icon;
        if (clickPoint_) return QRect(*clickPoint_, QSize(1, 1));
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen, the available area is taken as 1280×800 at the origin, which gives a point
    // at (1273, 6).
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    return QRect(available.x() + available.width() - 1 - fallbackInset, available.y() + fallbackInset, 1, 1);
}

void TrayMenuBarAgent::handleClick(TrayIcon::Click click) {
    switch (click) {
        case TrayIcon::Click::right:
            // The host opens the menu, which rebuilds itself as it shows.
            return;
        // Rebuilds before the popup, so the menu is current even before aboutToShow fires.
        case TrayIcon::Click::controlLeft:
            rebuildServiceMenu();
            serviceMenu_->popup(QCursor::pos());
            return;
        case TrayIcon::Click::left:
            // Recorded before anchor() is read, so a host that reports no geometry still places
            // the panel at this click.
            clickPoint_ = QCursor::pos();
            if (isPanelVisible()) {
                panel_->closePanel();
            } else {
                updatePanel();
                panel_->showUnder(anchor());
            }
            return;
    }
}

void TrayMenuBarAgent::openForProbe(const std::string& value) {
    if (value == "panel") {
        updatePanel();
        panel_->showUnder(anchor());
    } else if (value == "droppad") {
        const bool english = services_.localizer->language() == InterfaceLanguage::english;
        // Shows the pad for one path whose name follows the interface language.
        showDropPad({english ? "/Users/…/Workshop standup.m4a" : "/Users/…/Планёрка мастерской.m4a"});
    }
}

// --- Drops ---

void TrayMenuBarAgent::showDragMark(MarkState mark) {
    // Clearing markState_ forces applyMark to set the image even when the drag mark equals the
    // current one.
    markState_.reset();
    applyMark(mark);
}

void TrayMenuBarAgent::hidePanelForDrag() {
    if (isPanelVisible()) panel_->closePanel();
}

void TrayMenuBarAgent::dragDidEnd() {
    // Clearing markState_ makes refresh replace the drag mark with the mark for the current state.
    markState_.reset();
    refresh();
}

bool TrayMenuBarAgent::isDropPadOpen() const { return !pad_.isNull(); }

void TrayMenuBarAgent::showDropPad(const std::vector<std::filesystem::path>& files) {
    // Only one pad exists at a time; a second call while it is open does not update its files
    // (refreshDropPad does that).
    if (pad_) return;
    pad_ = new DropPadWindow(dropPadDetail(files, *services_.durations, *services_.localizer), *services_.localizer,
                             *padTarget_);
    pad_->onClick = [this] { closeDropPad(); };
    // The pad's own click closes it.
    pad_->showUnder(anchor());
}

void TrayMenuBarAgent::refreshDropPad(const std::vector<std::filesystem::path>& files) {
    if (pad_) pad_->view().setDetail(dropPadDetail(files, *services_.durations, *services_.localizer));
}

void TrayMenuBarAgent::closeDropPad() {
    // The pad may be closing from its own click handler, so deletion is deferred. pad_ is cleared
    // now so that isDropPadOpen reports false at once rather than only once the deferred deletion
    // runs.
    if (!pad_) return;
    pad_->hide();
    pad_->deleteLater();
    pad_ = nullptr;
}

void TrayMenuBarAgent::toggleDropPad() {
    if (pad_)
        closeDropPad();
    else
        showDropPad({});
}

// Logs the count, then reads the library on a pool worker and drops the files already transcribed
// and unchanged. The kept files are added on the main thread, and only if the agent and the queue
// still exist.
void TrayMenuBarAgent::enqueue(const std::vector<std::filesystem::path>& files) {
    const auto count = static_cast<int64_t>(files.size());
    log("Строка меню: принято на значок — " + std::to_string(count) + " " +
        pluralizeRU(count, "файл", "файла", "файлов"));
    services_.pool->post(
        [files, read = services_.readLibrary, self = std::weak_ptr<TrayMenuBarAgent*>(self_)](std::stop_token) {
            std::vector<TranscriptRecord> records;
            try {
                if (read) records = read();
            } catch (...) {
                // An unreadable library keeps every file.
            }
            platform::postToMain([skip = leaveOutTranscribed(files, records), self] {
                const auto agent = self.lock();
                if (!agent) return;
                if (skip.skipped > 0)
                    log("Строка меню: " + std::to_string(skip.skipped) + " " +
                        pluralizeRU(skip.skipped, "запись", "записи", "записей") +
                        " уже в библиотеке и с тех пор не менялись — второй раз не берём");
                // The queue is held weakly; if it is gone, the kept files are discarded without a
                // log line.
                const auto queue = (*agent)->queue_.lock();
                if (queue && !skip.kept.empty()) queue->add(skip.kept, QueueItemOrigin::local());
            });
        });
}

}  // namespace lorvane
