#pragma once

#include "Lorvane/App/Desktop/DockTile.h"
#include "Lorvane/App/Model/MenuPanelModel.h"
#include "Lorvane/Tray/MenuBarAgent.h"
#include "Lorvane/Tray/MenuBarDropController.h"
#include "Lorvane/Tray/MenuBarMarks.h"
#include "Lorvane/Tray/PanelFeed.h"
#include "Lorvane/Tray/TrayIcon.h"
#include "Lorvane/UI/MenuBar/DropPad.h"
#include "Lorvane/UI/MenuBar/MenuBarPanel.h"
#include "LorvaneCore/Speech/EngineReadiness.h"
#include "LorvaneCore/Telegram/TelegramBot.h"
#include "LorvaneCore/Telegram/TelegramBotState.h"
#include "Platform/UUID.h"

#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;

namespace platform {
class TaskPool;
}

namespace lorvane {

class LaunchAtLogin;
class Localizer;
class MediaDurations;
struct TranscriptRecord;

// Everything the tray agent shows, asks and calls, as seams; standard() wires
// the program's shared services.
struct MenuBarAgentServices {
    std::function<std::unique_ptr<TrayIcon>()> makeTray;
    std::function<std::unique_ptr<DockTile>()> makeDockTile;
    Localizer* localizer = nullptr;  // Localizer::shared() when null
    // Whether the fill moves in 4 steps instead of 8; asked once, at the start.
    std::function<bool()> reduceMotion;
    QString marksFolder;  // the program's glyphs when empty
    // The speech engine host; each call waits for it, so they are made from pool jobs.
    std::function<platform::UUID(std::function<void(const EngineReadiness&)>)> observeReadiness;
    std::function<void(const platform::UUID&)> removeReadinessObserver;
    std::function<void()> retryEngine;
    // The bot, read on the GUI thread.
    std::function<TelegramBotState()> botState;
    std::function<std::vector<TelegramBot::PendingChat>()> pendingChats;
    std::function<void(int64_t chatID)> allowChat;
    std::function<bool()> telegramEnabled;
    // The library's records, read on a pool worker; may throw.
    std::function<std::vector<TranscriptRecord>()> readLibrary;
    LaunchAtLogin* launchAtLogin = nullptr;  // LaunchAtLogin::shared() when null
    MenuBarDropController::Options drops;
    MediaDurations* durations = nullptr;  // MediaDurations::shared() when null
    platform::TaskPool* pool = nullptr;   // platform::TaskPool::shared() when null
    std::chrono::milliseconds panelCloseDelay = PANEL_OUTSIDE_CLICK_CLOSE_DELAY;

    static MenuBarAgentServices standard();
};

// The program's presence in the desktop's tray: one icon whose mark and
// tooltip say what the program is doing, the panel a left click opens and
// closes, the service menu of a right click, the launcher tile's progress and
// badge, and the drop intake of the panel and the drop pad (a tray icon takes
// no drops). The queue is held weakly: without it the agent shows the engine
// and the bot only. Lives on the GUI thread.
class TrayMenuBarAgent : public MenuBarAgent, private DropControllerHost {
public:
    TrayMenuBarAgent(const std::shared_ptr<ProcessingQueue>& queue, MenuBarAgentServices services);
    ~TrayMenuBarAgent() override;

    void updateMark() override;
    void updatePanel() override;
    void updateDockTile() override;
    bool isPanelVisible() const override;
    void openForProbe(const std::string& value) override;

    // The readiness sentence of the tooltip, the panel and the menu.
    QString statusText() const;
    QString telegramStatusText() const;
    void rebuildServiceMenu();
    // Shows the drop pad for the files under the anchor; nothing when it is open.
    void showDropPad(const std::vector<std::filesystem::path>& files);

    // For the tests and the screenshots.
    QMenu& serviceMenu() const { return *serviceMenu_; }
    MenuBarPanel& panel() const { return *panel_; }
    const MenuPanelModel& panelModel() const { return panelModel_; }
    DropPadWindow* dropPad() const { return pad_; }
    MenuBarDropController& drops() { return *drops_; }
    const MenuBarMarks& marks() const { return marks_; }
    std::optional<MarkState> markState() const { return markState_; }
    const EngineReadiness& readiness() const { return readiness_; }
    // Where the panel and the pad open: the icon, else the pointer at the last
    // click, else 6 pixels inside the top-right corner of the screen.
    QRect anchor() const;

private:
    class DropTarget;
    struct ReadinessLink;

    QString text(const char* russian, const char* english) const;
    void applyMark(MarkState mark, std::optional<double> fraction = std::nullopt);
    void refresh();
    void handleClick(TrayIcon::Click click);
    void observeReadiness();
    void toggleDropPad();
    void addAllowItems();

    // DropControllerHost
    void showDragMark(MarkState mark) override;
    void hidePanelForDrag() override;
    void dragDidEnd() override;
    bool isDropPadOpen() const override;
    void refreshDropPad(const std::vector<std::filesystem::path>& files) override;
    void closeDropPad() override;
    void enqueue(const std::vector<std::filesystem::path>& files) override;

    std::weak_ptr<ProcessingQueue> queue_;
    MenuBarAgentServices services_;
    std::unique_ptr<TrayIcon> tray_;
    std::unique_ptr<DockTile> dockTile_;
    MenuBarMarks marks_;
    std::unique_ptr<QMenu> serviceMenu_;
    MenuPanelModel panelModel_;
    std::unique_ptr<PanelFeed> feed_;
    std::unique_ptr<MenuBarPanel> panel_;
    std::unique_ptr<MenuBarDropController> drops_;
    std::unique_ptr<DropTarget> panelTarget_;
    std::unique_ptr<DropTarget> padTarget_;
    QPointer<DropPadWindow> pad_;
    EngineReadiness readiness_;
    std::optional<MarkState> markState_;
    bool hasImage_ = false;
    std::optional<std::pair<int, std::optional<QString>>> dockShown_;
    std::optional<QPoint> clickPoint_;
    std::shared_ptr<ReadinessLink> readinessLink_;
    // Callbacks that outlive the agent hold this weakly.
    std::shared_ptr<TrayMenuBarAgent*> self_;
};

}  // namespace lorvane
