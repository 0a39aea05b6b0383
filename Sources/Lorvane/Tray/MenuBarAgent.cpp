/*
 * Assembles the tray agent's services from the program's shared singletons and builds the agent
 * over a processing queue. Most services are lambdas that call shared() when invoked rather than
 * at assembly time, so the speech host, bot, settings and library are looked up on each use. The
 * drop controller's receiving folder is a new private temporary folder on each call.
 */
#include "Lorvane/Tray/MenuBarAgent.h"

#include "Lorvane/App/Desktop/ReduceMotion.h"
#include "Lorvane/Tray/TrayMenuBarAgent.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"
#include "LorvaneCore/Telegram/TelegramBot.h"
#include "Platform/Files/Folders.h"

namespace lorvane {

MenuBarAgentServices MenuBarAgentServices::standard() {
    MenuBarAgentServices services;
    services.makeTray = makeSystemTrayIcon;
    services.makeDockTile = [] { return makeLauncherEntryDockTile(); };
    services.reduceMotion = systemAsksToReduceMotion;
    // Returns whatever observe returns; the caller later hands that value to
    // removeReadinessObserver to stop observing.
    services.observeReadiness = [](std::function<void(const EngineReadiness&)> observer) {
        return SpeechEngineHost::shared().observe(std::move(observer));
    };
    services.removeReadinessObserver = [](const platform::UUID& id) { SpeechEngineHost::shared().removeObserver(id); };
    services.retryEngine = [] { SpeechEngineHost::shared().retry(); };
    services.botState = [] { return TelegramBot::shared().state(); };
    services.pendingChats = [] { return TelegramBot::shared().pendingChats(); };
    services.allowChat = [](int64_t chatID) { TelegramBot::shared().allow(chatID); };
    services.telegramEnabled = [] { return Settings::shared().telegramEnabled(); };
    services.readLibrary = [] { return TranscriptStore::shared().all(); };
    services.drops.receivingFolder = [] { return platform::folders::makePrivateTemporary(); };
    return services;
}

std::unique_ptr<MenuBarAgent> makeMenuBarAgent(const std::shared_ptr<ProcessingQueue>& queue) {
    // Every agent made here is the tray implementation on the standard services; tests can build
    // TrayMenuBarAgent with other services.
    return std::make_unique<TrayMenuBarAgent>(queue, MenuBarAgentServices::standard());
}

}  // namespace lorvane
