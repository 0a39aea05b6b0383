#pragma once

#include "Lorvane/Tray/MenuBarMarks.h"
#include "Lorvane/Tray/OneShotTimer.h"
#include "Lorvane/Tray/RecordingFiles.h"
#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <Qt>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMimeData;

namespace platform {
class TaskPool;
}

namespace lorvane {

class MediaDurations;

// What the drop logic drives: the icon's mark, the panel, the drop pad and
// the queue. Called on the GUI thread.
class DropControllerHost {
public:
    virtual ~DropControllerHost() = default;
    // Shows a drag's mark (drop or reject) on the icon.
    virtual void showDragMark(MarkState mark) = 0;
    // Hides the panel, when it is open, for a drag over the icon or the pad.
    virtual void hidePanelForDrag() = 0;
    // The drag is over: the icon, an open panel and the launcher tile show the
    // current state again.
    virtual void dragDidEnd() = 0;
    virtual bool isDropPadOpen() const = 0;
    virtual void showDropPad(const std::vector<std::filesystem::path>& files) = 0;
    // A duration of the files arrived: the open pad says it.
    virtual void refreshDropPad(const std::vector<std::filesystem::path>& files) = 0;
    virtual void closeDropPad() = 0;
    // Takes the dropped recordings into the queue (leaving out what the library holds).
    virtual void enqueue(const std::vector<std::filesystem::path>& files) = 0;
};

// Recordings dragged onto the program's drop targets outside its window (the
// panel and the drop pad, and the tray icon were it to take drops): decides
// whether a drag carries recordings, shows that on the icon, opens the drop
// pad when a drag rests on the icon, ends the drag when it has left for a
// moment, and hands dropped recordings to the queue. Files come as file URLs
// (folders give the recordings directly inside them) or, when a drag has none,
// as recordings carried as data, which are written into a new private
// "Дропнутое-" folder first. Each drag gets a serial number at its first entry,
// and its acceptable files are listed once per drag. Lives on the GUI thread.
class MenuBarDropController {
public:
    // Where a drag message comes from.
    enum class Target { icon, pad, panel };

    struct Options {
        MediaTypeLookups types;  // the system's when empty
        // The folder the "Дропнутое-" folders are made in; called on a pool worker.
        std::function<std::filesystem::path()> receivingFolder;
        std::function<InterfaceLanguage()> language;
        MediaDurations* durations = nullptr;  // MediaDurations::shared() when null
        platform::TaskPool* pool = nullptr;   // platform::TaskPool::shared() when null
        OneShotTimerFactory timers;           // QTimers when empty
        std::chrono::milliseconds padDelay{500};
        std::chrono::milliseconds teardownDelay{200};
    };

    MenuBarDropController(DropControllerHost& host, Options options);
    ~MenuBarDropController();
    MenuBarDropController(const MenuBarDropController&) = delete;
    MenuBarDropController& operator=(const MenuBarDropController&) = delete;

    // A drag came over a target; the answer is the action a drop would take.
    Qt::DropAction dragEntered(const QMimeData& data, Target target);
    Qt::DropAction dragMoved(const QMimeData& data, Target target);
    // The drag left a target: it ends shortly unless it comes back.
    void dragLeft();
    // The drag is over (ended, dropped elsewhere or given up).
    void endDrag();
    // Whether the drop was taken.
    bool dropped(const QMimeData& data);

    // The mark the current drag shows; none outside a drag.
    std::optional<MarkState> dragMark() const { return dragMark_; }
    bool isPadScheduled() const;
    // How many times a drag's files were listed.
    int listings() const { return listings_; }

    // The recordings among the drag's file URLs, in order: a folder gives its
    // non-hidden recordings directly inside it; missing items, other URLs and
    // unreadable folders give nothing. Nothing is sorted or de-duplicated.
    static std::vector<std::filesystem::path> acceptableFiles(const QMimeData& data, const MediaTypeLookups& types);

private:
    const std::vector<std::filesystem::path>& filesOf(const QMimeData& data);
    void scheduleDropPad(const std::vector<std::filesystem::path>& files);
    void receive(const QMimeData& data);

    DropControllerHost& host_;
    Options options_;
    std::optional<MarkState> dragMark_;
    std::optional<int> dragSerial_;
    int serials_ = 0;
    std::vector<std::filesystem::path> dragFiles_;
    int listings_ = 0;
    std::unique_ptr<OneShotTimer> padTimer_;
    std::unique_ptr<OneShotTimer> teardownTimer_;
    std::vector<std::filesystem::path> padFiles_;
    // Callbacks that outlive the controller hold this weakly.
    std::shared_ptr<MenuBarDropController*> self_;
};

}  // namespace lorvane
