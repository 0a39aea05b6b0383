#pragma once

#include <functional>
#include <memory>
#include <string>

namespace lorvane {

class ProcessingQueue;

// The program's presence outside its window: the tray icon with its mark and
// panel, and the launcher tile's progress. The delegate keeps it informed of
// the queue and the bot, and it calls back when the user asks for the window,
// for files, for the settings or to quit.
class MenuBarAgent {
public:
    virtual ~MenuBarAgent() = default;

    std::function<void()> onShowWindow;
    std::function<void()> onOpenFiles;
    std::function<void()> onOpenSettings;
    std::function<void()> onQuit;

    // The icon's mark and tooltip from the engine, the queue and the bot.
    virtual void updateMark() = 0;
    // Refills the panel's rows and texts.
    virtual void updatePanel() = 0;
    // The launcher tile's progress and count.
    virtual void updateDockTile() = 0;
    virtual bool isPanelVisible() const = 0;
    // "panel" shows the panel, "droppad" the drop pad with a demo file; anything else does nothing.
    virtual void openForProbe(const std::string& value) = 0;
};

using MenuBarAgentFactory = std::function<std::unique_ptr<MenuBarAgent>(const std::shared_ptr<ProcessingQueue>&)>;

// The program's agent over the queue: the tray agent on the program's shared services.
std::unique_ptr<MenuBarAgent> makeMenuBarAgent(const std::shared_ptr<ProcessingQueue>& queue);

}  // namespace lorvane
