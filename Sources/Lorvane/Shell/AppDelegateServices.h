#pragma once

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/Tray/MenuBarAgent.h"
#include "LorvaneCore/PDF/PDFBridge.h"
#include "LorvaneCore/Telegram/TelegramError.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lorvane {

class Dialogs;
class Localizer;
class PostProcessingObserver;
class ProcessingQueue;
class ReadyNotifier;
class Settings;
class TelegramBotObserver;

// Everything the application delegate starts, observes and calls, as seams.
// standard() wires the program's shared services; tests put recorders in.
struct AppDelegateServices {
    Settings& settings;
    Localizer& localizer;
    // The delegate's processing queue, made once by its constructor.
    std::function<std::shared_ptr<ProcessingQueue>()> makeQueue;
    // What the application model works with; its quit request is the delegate's own.
    std::function<AppModelServices()> modelServices;

    // --- The launch ---
    std::function<void(const std::string& customURL)> configureModelRegistry;
    // Prepares the speech engine; returns at once.
    std::function<void()> startEngine;
    // Clears earlier runs' imports, keeping these files and their folders.
    std::function<void(const std::set<std::filesystem::path>& keeping)> sweepTemporaryFiles;
    std::function<void()> restorePostProcessing;
    std::function<void()> loadTemplates;
    // The library's records; run on the task pool. May throw.
    std::function<std::vector<TranscriptRecord>()> readLibrary;
    std::function<void(const std::shared_ptr<PostProcessingObserver>&)> observePostProcessing;
    std::function<void(PDFBridge::RenderHandler)> setRenderHandler;
    MenuBarAgentFactory makeMenuBarAgent;
    std::function<void(const std::shared_ptr<TelegramBotObserver>&)> observeBot;
    std::function<void(const std::shared_ptr<ProcessingQueue>&)> startBot;
    std::function<void(std::function<void()> onChange)> setUpdateOnChange;
    std::function<void()> startUpdateChecks;

    // --- The flows ---
    // Prints HTML to a PDF at the destination; `done` gets null or the error once, on the GUI thread.
    std::function<void(const std::string& html, const std::filesystem::path& destination,
                       std::function<void(std::exception_ptr)> done)>
        writePDF;
    // Sends a file to the bot's owner; `done` gets the failure, if any, on the GUI thread.
    std::function<void(const std::filesystem::path& file, const std::string& caption,
                       std::function<void(std::optional<TelegramError>)> done)>
        sendDocumentToOwner;
    std::shared_ptr<ReadyNotifier> readyNotifier;
    std::shared_ptr<Dialogs> dialogs;
    // Calls `fire` once, on the GUI thread, after `delay`.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)> startOneShotTimer;
    // The process's environment.
    std::function<std::map<std::string, std::string>()> environment;
    // The program's private temporary folder, made when missing.
    std::function<std::filesystem::path()> privateTemporary;
    // The installation's short version; none without an installation.
    std::function<std::optional<std::string>()> version;
    // Ends the event loop.
    std::function<void()> quit;

    static AppDelegateServices standard();
};

}  // namespace lorvane
