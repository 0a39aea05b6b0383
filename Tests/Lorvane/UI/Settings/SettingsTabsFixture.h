#pragma once

#include "BotAPIServer/BotAPIServer.h"
#include "Lorvane/App/Desktop/DesktopNotifications.h"
#include "Lorvane/App/Desktop/ReadyNotifier.h"
#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Settings/SettingsServices.h"
#include "LorvaneCore/PostProcessing/PostProcessingQueue.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "LorvaneCore/Telegram/TelegramBot.h"
#include "LorvaneCore/Update/UpdateCoordinator.h"
#include "Support/ApplicationStoresTest.h"
#include "UpdateServer/UpdateServer.h"

#include <QWidget>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

class QAbstractButton;

namespace lorvane::testing {

// A reply the server keeps back until it is released.
BotAPIServer::Reply held(BotAPIServer::Reply reply);
// The Bot API's answer to a refused call: this status and description.
BotAPIServer::Reply botAPIError(int status, const std::string& description);
// The JSON body of a recorded method call.
nlohmann::json bodyOf(const BotAPIServer::RecordedRequest& request);
// Clicks the button, which must be shown and enabled.
void click(QAbstractButton* button);

// The installer over the local update channel, whose manifest fetches and
// preparations the test can hold and let go.
class HeldUpdateOperations : public UpdateOperations {
public:
    explicit HeldUpdateOperations(UpdateInstallerConfiguration configuration) : real_(std::move(configuration)) {}

    void hold();
    void release();
    // How many fetches or preparations wait at the gate now.
    int waiting() const;

    UpdateManifest fetchManifest(std::stop_token stop) override;
    PreparedUpdate prepare(const UpdateManifest& manifest, const std::filesystem::path& appPath,
                           std::stop_token stop) override;
    void launch(const PreparedUpdate& prepared, pid_t pid, const std::filesystem::path& appPath) override;

private:
    void pass(std::stop_token stop);

    InstallerUpdateOperations real_;
    mutable std::mutex mutex_;
    std::condition_variable_any gate_;
    bool held_ = false;
    int waiting_ = 0;
};

// A ready notifier that counts the permission requests.
class PermissionCountingNotifier : public ReadyNotifier {
public:
    using ReadyNotifier::ReadyNotifier;
    void requestPermission() override { ++permissionRequests; }
    int permissionRequests = 0;
};

// The settings tabs over the real bot on a fake Bot API server, the real
// update coordinator on the local update channel (an installation of 1.2.0,
// checked at a fixed time), and the application model on both, in the
// application's stores in a temporary folder and a fixed time zone.
class SettingsTabsTest : public ApplicationStoresTest {
protected:
    SettingsTabsTest();
    ~SettingsTabsTest() override;

    SettingsServices services();
    // The tab, shown in a window of the settings' content width.
    template <class Tab>
    std::unique_ptr<Tab> makeTab() {
        auto tab = std::make_unique<Tab>(*model, services());
        show(*tab);
        return tab;
    }
    void show(QWidget& tab);

    // Runs the event loop until `done` holds (10 s at most).
    bool waitFor(const std::function<bool()>& done);
    // A stranger's message to the bot, delivered by the poll that is held now.
    void strangerWrites(int64_t chat, const std::string& name);
    // Starts the bot and waits until it runs as "mybot".
    void startRunning();
    // A coordinator over an installation of this version ("" for none).
    void remakeCoordinator(const std::string& version);
    // Serves a manifest of this version on the channel.
    void serveManifest(const std::string& version);

    ScopedEnvironment zone{"TZ", "Europe/Moscow"};
    Localizer localizer{settings};
    PostProcessingQueue postProcessing{settings, store, templates, persistence};
    std::shared_ptr<ProcessingQueue> queue = ProcessingQueue::create({});
    BotAPIServer server;
    std::shared_ptr<TelegramBot> bot;
    UpdateServer channel;
    std::shared_ptr<HeldUpdateOperations> installer;
    // 5 March 2026 09:00 UTC, 12:00 in Moscow.
    platform::Date now = platform::dateFromUnixSeconds(1772701200);
    std::unique_ptr<UpdateCoordinator> updates;
    std::shared_ptr<PermissionCountingNotifier> notifier =
        std::make_shared<PermissionCountingNotifier>(settings, localizer, DesktopNotifications::sessionBus());
    std::unique_ptr<AppModel> model;

private:
    class ModelRefresher;
    std::shared_ptr<ModelRefresher> refresher_;
    int64_t nextUpdate_ = 1;
};

}  // namespace lorvane::testing
