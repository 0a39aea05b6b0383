#pragma once

#include "Lorvane/App/Desktop/DockTile.h"
#include "Lorvane/App/Desktop/LaunchAtLogin.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/Program/MediaDurations.h"
#include "Lorvane/Tray/OneShotTimer.h"
#include "Lorvane/Tray/TrayIcon.h"
#include "Lorvane/Tray/TrayMenuBarAgent.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "MadeUpLengths.h"
#include "Support/TestEnvironment.h"

#include <QIcon>
#include <QMenu>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lorvane {

// A tray icon that notes what it is given; a right click opens its menu as a
// tray host would (aboutToShow first).
class RecordingTray : public TrayIcon {
public:
    bool isShown() const override { return shown; }
    void setIcon(const QIcon& icon) override { icons.push_back(icon); }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setContextMenu(QMenu* value) override { menu = value; }
    QRect geometry() const override { return rect; }
    void click(Click click);

    bool shown = true;
    QRect rect{1180, 0, 24, 24};
    std::vector<QIcon> icons;
    QString toolTip;
    QMenu* menu = nullptr;
};

// Notes every change the launcher tile is sent.
class RecordingDockTile : public DockTile {
public:
    struct Shown {
        std::optional<double> progress;
        std::optional<QString> badge;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    explicit RecordingDockTile(std::shared_ptr<std::vector<Shown>> shown) : shown_(std::move(shown)) {}
    void show(std::optional<double> progress, const std::optional<QString>& badge) override {
        shown_->push_back({progress, badge});
    }

private:
    std::shared_ptr<std::vector<Shown>> shown_;
};

// Single-shot timers on a clock the test moves: advance() fires every timer
// that runs out on the way, in the order they do.
class VirtualTimers {
public:
    OneShotTimerFactory factory();
    void advance(std::chrono::milliseconds by);
    // How often timers were (re)started.
    int starts() const { return starts_; }

private:
    class Timer;
    std::chrono::milliseconds now_{0};
    std::vector<Timer*> timers_;
    int starts_ = 0;
};

// The engine host: the agent's observer, called as the host would, and the
// retries. The agent removes its observer and asks for retries on pool
// workers; each of those calls also wakes the GUI thread, so that a test
// waiting there looks at the counts again.
struct FakeEngineHost {
    std::mutex mutex;
    std::function<void(const EngineReadiness&)> observer;
    std::atomic<int> observes = 0;
    std::atomic<int> removals = 0;
    std::atomic<int> retries = 0;
};

// A tray agent over a driverless queue, a recording tray, launcher tile and
// bot, virtual drop timers, durations from a table and the real library store
// in the test HOME (or a library that fails to read).
class MenuBarAgentTest : public ::testing::Test {
protected:
    MenuBarAgentTest();
    ~MenuBarAgentTest() override;

    // Makes the agent and waits for its first readiness.
    TrayMenuBarAgent& agent();
    MenuBarAgentServices services();
    // Tells the agent a readiness as the engine host would, and waits for it to arrive.
    void pushReadiness(const EngineReadiness& readiness);
    // Adds one item per name with the state asked for.
    std::vector<platform::UUID> add(const std::vector<std::pair<std::string, QueueItemState>>& items);
    // Runs the event loop until `condition` holds, however long that takes:
    // what the agent does on pool workers reaches this thread as an event.
    void waitFor(const std::function<bool()>& condition);
    // The titles of the service menu's items as shown ("-" for a separator).
    std::vector<std::string> menuTitles() const;
    QAction* menuItem(const QString& title) const;

    Localizer& localizer;
    std::shared_ptr<ProcessingQueue> queue;
    RecordingTray* tray = nullptr;
    std::shared_ptr<std::vector<RecordingDockTile::Shown>> dockShown =
        std::make_shared<std::vector<RecordingDockTile::Shown>>();
    std::shared_ptr<FakeEngineHost> engine = std::make_shared<FakeEngineHost>();
    TelegramBotState botState = TelegramBotState::stopped();
    std::vector<TelegramBot::PendingChat> pending;
    std::vector<int64_t> allowed;
    bool telegramEnabled = false;
    bool reduceMotion = false;
    bool libraryFails = false;
    testing::TemporaryFolder folder;
    std::unique_ptr<TranscriptStore> store;
    std::unique_ptr<LaunchAtLogin> launchAtLogin;
    testing::MadeUpLengths lengths;
    std::unique_ptr<MediaDurations> durations;
    VirtualTimers timers;
    MediaTypeLookups types;
    std::vector<std::string> calls;

private:
    std::unique_ptr<TrayMenuBarAgent> agent_;
};

}  // namespace lorvane
