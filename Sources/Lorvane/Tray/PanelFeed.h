#pragma once

#include "LorvaneCore/Speech/EngineReadiness.h"
#include "LorvaneCore/Telegram/TelegramBot.h"
#include "Platform/UUID.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class TaskPool;
}

namespace lorvane {

class Localizer;
class MediaDurations;
class MenuPanelModel;
class ProcessingQueue;
struct QueueItem;

// Fills the menu-bar panel's model from the processing queue, the speech
// engine's readiness and the bot's pending access requests, and wires the
// panel's actions to its owner's callbacks. Everything runs on the GUI thread.
class PanelFeed {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // What the feed reads and whom it asks.
    struct Inputs {
        std::weak_ptr<ProcessingQueue> queue;
        std::function<EngineReadiness()> readiness;
        // The sentence that says how far the engine is (the status line's text).
        std::function<QString()> statusText{};
        std::function<std::vector<TelegramBot::PendingChat>()> pendingChats{};
        std::function<void(int64_t chatID)> allowChat{};
        // Waits for the engine host to start again; called from a pool job.
        std::function<void()> retryEngine{};
        Clock now{};                           // the system clock when empty
        const Localizer* localizer = nullptr;  // Localizer::shared() when null
        MediaDurations* durations = nullptr;   // MediaDurations::shared() when null
        platform::TaskPool* pool = nullptr;    // platform::TaskPool::shared() when null
    };

    // What the panel's actions lead to.
    struct Callbacks {
        std::function<void()> openFiles;
        std::function<void()> showWindow;
        std::function<void()> openSettings;
        std::function<void()> closePanel;
        // The owner's refresh sequence (icon, panel, dock), run after an admission.
        std::function<void()> refresh;
        // The application's guarded quit.
        std::function<void()> quit;
    };

    // Installs the model's actions once; the model must outlive the feed.
    PanelFeed(MenuPanelModel& model, Inputs inputs, Callbacks callbacks);
    ~PanelFeed();
    PanelFeed(const PanelFeed&) = delete;
    PanelFeed& operator=(const PanelFeed&) = delete;

    // Writes every field of the model from the current state.
    void updatePanel();

    // Rows listed at most; the rest are counted in hiddenRows.
    static constexpr int maximumRows = 5;
    // Access requests listed at most.
    static constexpr int maximumRequests = 3;

private:
    // The in-work item and when, at what fraction, the panel first saw it in work.
    struct StartedItem {
        platform::UUID id;
        std::chrono::system_clock::time_point at;
        double fraction = 0;
    };

    void connectPanelActions();
    void noteStart(const QueueItem& item);
    QString runningDetail(const QueueItem& item) const;
    std::optional<QString> remainingText(std::optional<double> fraction) const;
    QString text(const char* russian, const char* english) const;

    MenuPanelModel& model_;
    Inputs inputs_;
    Callbacks callbacks_;
    std::optional<StartedItem> startedItem_;
    // Callbacks that outlive the feed hold this weakly.
    std::shared_ptr<PanelFeed*> self_;
};

}  // namespace lorvane
