/*
 * Fills the delegate's service table with the production implementations. Most entries forward to
 * process-wide shared objects: settings, the speech engine, post-processing, the bot, updates and
 * the stores. Others build fresh objects on each call, such as the processing queue, the model
 * services with a desktop workspace, and the Qt dialogs. Timers and quit go through the Qt core
 * application instance, so they depend on it existing.
 */
#include "Lorvane/Shell/AppDelegateServices.h"

#include "Lorvane/App/Desktop/ReadyNotifier.h"
#include "Lorvane/App/Desktop/Workspace.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/PDF/PDFExporter.h"
#include "Lorvane/Shell/Dialogs.h"
#include "LorvaneCore/Import/MediaImport.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/ModelIntegrity/ModelRegistryConfiguration.h"
#include "LorvaneCore/PostProcessing/PostProcessingQueue.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "LorvaneCore/Queue/QueueDriver.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "LorvaneCore/Telegram/TelegramBot.h"
#include "LorvaneCore/Update/UpdateCoordinator.h"
#include "Platform/Files/Folders.h"
#include "Platform/MainBundle.h"

#include <QCoreApplication>
#include <QTimer>

// The POSIX process environment: a null-terminated array of "NAME=value" strings, read by the
// environment entry below.
extern char** environ;

namespace lorvane {

AppDelegateServices AppDelegateServices::standard() {
    return {
        .settings = Settings::shared(),
        .localizer = Localizer::shared(),
        .makeQueue =
            [] {
                // Each call builds a new queue with its own driver, and the driver gets default
                // dependencies.
                ProcessingQueue::Dependencies dependencies;
                dependencies.driver =
                    QueueDriver::driverFor(std::make_shared<QueueDriver>(QueueDriver::Dependencies{}));
                return ProcessingQueue::create(std::move(dependencies));
            },
        .modelServices =
            [] {
                AppModelServices services = AppModelServices::standard();
                // One workspace is made per modelServices call and shared by every copy of the
                // showFile function.
                services.showFile = [workspace = makeDesktopWorkspace()](const std::filesystem::path& file) {
                    workspace->showFile(file);
                };
                return services;
            },
        .configureModelRegistry = [](const std::string& customURL) { lorvane::configureModelRegistry(customURL); },
        .startEngine = [] { SpeechEngineHost::shared().start(); },
        .sweepTemporaryFiles =
            [](const std::set<std::filesystem::path>& keeping) { MediaImport::shared().sweepTemporaryFiles(keeping); },
        .restorePostProcessing = [] { PostProcessingQueue::shared().restore(); },
        .loadTemplates = [] { (void)SummaryTemplateStore::shared().all(); },
        .readLibrary = [] { return TranscriptStore::shared().all(); },
        .observePostProcessing =
            [](const std::shared_ptr<PostProcessingObserver>& observer) {
                PostProcessingQueue::shared().setObserver(observer);
            },
        .setRenderHandler = [](PDFBridge::RenderHandler handler) { PDFBridge::setRenderHandler(std::move(handler)); },
        .makeMenuBarAgent = lorvane::makeMenuBarAgent,
        .observeBot =
            [](const std::shared_ptr<TelegramBotObserver>& observer) { TelegramBot::shared().setObserver(observer); },
        .startBot = [](const std::shared_ptr<ProcessingQueue>& queue) { TelegramBot::shared().start(queue); },
        .setUpdateOnChange =
            [](std::function<void()> onChange) { UpdateCoordinator::shared().setOnChange(std::move(onChange)); },
        .startUpdateChecks = [] { UpdateCoordinator::shared().start(); },
        .writePDF = PDFExporter::write,
        .sendDocumentToOwner =
            [](const std::filesystem::path& file, const std::string& caption,
               std::function<void(std::optional<TelegramError>)> done) {
                TelegramBot::shared().sendDocumentToOwner(file, caption, std::move(done));
            },
        .readyNotifier = ReadyNotifier::shared(),
        .dialogs = makeQtDialogs(),
        .startOneShotTimer =
            [](std::chrono::milliseconds delay, std::function<void()> fire) {
                // The application object is the timer's context, so the callback is dropped if the
                // application is gone before the delay ends.
                QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), std::move(fire));
            },
        .environment =
            [] {
                std::map<std::string, std::string> variables;
                // Each call rereads the environment and skips entries without "=". Entries are
                // split at the first "=", so "X=a=b" gives X the value "a=b". A name that appears
                // twice keeps its later value.
                for (char** entry = environ; entry && *entry; ++entry) {
                    const std::string text(*entry);
                    const size_t equals = text.find('=');
                    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
                }
                return variables;
            },
        .privateTemporary = [] { return platform::folders::makePrivateTemporary(); },
        .version = [] { return platform::MainBundle::current().shortVersion(); },
        .quit = [] { QCoreApplication::quit(); },
    };
}

}  // namespace lorvane
