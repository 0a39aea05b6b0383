/*
 * Builds the settings test environment: a real TelegramBot talking to a local BotAPIServer, a real
 * UpdateCoordinator whose installer is wrapped in HeldUpdateOperations, and an AppModel wired to
 * both. The model reaches the bot and the coordinator through lambdas that capture this, so the
 * constructor creates both before the model. The destructor stops the bot and lets go of every
 * held reply and installer gate before it resets updates, model and bot in that order. Helpers let
 * tests start the bot, inject a stranger's message, serve a manifest, and hold the installer's
 * network steps.
 */
#include "SettingsTabsFixture.h"

#include "LorvaneCore/Update/UpdateInstallerConfiguration.h"
#include "Platform/Concurrency/InterruptibleSleep.h"
#include "Support/EventWait.h"
#include "UpdateTestSupport.h"

#include <QAbstractButton>
#include <QTest>
#include <nlohmann/json.hpp>

namespace lorvane::testing {

using Reply = BotAPIServer::Reply;

Reply held(Reply reply) {
    // Works on the copy taken by value, so any reply can be wrapped inline at the call site.
    reply.held = true;
    return reply;
}

Reply botAPIError(int status, const std::string& description) {
    // The body mirrors a refused Bot API call: ok is false and the HTTP status is repeated as
    // error_code.
    return Reply::answer(status,
                         nlohmann::json{{"ok", false}, {"error_code", status}, {"description", description}}.dump());
}

// nlohmann's parse throws on a body that is not JSON, which fails the calling test.
nlohmann::json bodyOf(const BotAPIServer::RecordedRequest& request) { return nlohmann::json::parse(request.body); }

void click(QAbstractButton* button) {
    // An ASSERT in a void helper returns only from this helper, so a failed check skips the click
    // but the calling test carries on.
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

void HeldUpdateOperations::hold() {
    std::lock_guard lock(mutex_);
    // Only fetches and preparations that call pass after this are held; callers already past the
    // gate are unaffected.
    held_ = true;
}

void HeldUpdateOperations::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    // The flag is cleared under the lock and the waiters are woken after the lock is dropped; each
    // waiter rechecks held_, so no wake-up is lost.
    gate_.notify_all();
}

int HeldUpdateOperations::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void HeldUpdateOperations::pass(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // This wait also returns once stop is requested, so a stopped check or install is never stuck
    // behind a held gate; waiting_ counts callers blocked here.
    gate_.wait(lock, stop, [this] { return !held_; });
    --waiting_;
}

UpdateManifest HeldUpdateOperations::fetchManifest(std::stop_token stop) {
    pass(stop);
    return real_.fetchManifest(stop);
}

PreparedUpdate HeldUpdateOperations::prepare(const UpdateManifest& manifest, const std::filesystem::path& appPath,
                                             std::stop_token stop) {
    pass(stop);
    return real_.prepare(manifest, appPath, stop);
}

void HeldUpdateOperations::launch(const PreparedUpdate& prepared, pid_t pid, const std::filesystem::path& appPath) {
    // Launching is never held; it goes straight to the real installer.
    real_.launch(prepared, pid, appPath);
}

// Carries every change of the bot into the model, as the application delegate does.
class SettingsTabsTest::ModelRefresher : public TelegramBotObserver {
public:
    explicit ModelRefresher(AppModel& model) : model_(model) {}
    // Reloads the model's Telegram state on each bot change, so tabs see the bot only through the
    // model.
    void telegramBotDidChange(TelegramBot&) override { model_.refreshTelegram(); }

private:
    AppModel& model_;
};

SettingsTabsTest::SettingsTabsTest() {
    // Points the bot at the local server before the bot is created from these settings.
    settings.setTelegramBaseURL(server.baseURL());
    Reply held = Reply::ok("[]");
    held.held = true;
    // Every getUpdates poll is held by default, so a running bot waits until a test releases it;
    // strangerWrites relies on this to slip in a single update.
    server.replyAlways("getUpdates", held);
    bot = TelegramBot::create(settings, store, postProcessing, persistence);
    // The bot's pauses are short, so a retrying bot neither stalls a test nor spins.
    bot->setSleeper([](double seconds, std::stop_token stop) {
        // Each pause is capped at 50 ms and still ends early if stop is requested.
        return platform::sleepUnlessStopped(std::min(seconds, 0.05), stop);
    });

    installer = std::make_shared<HeldUpdateOperations>(updateConfiguration(channel, folder / "update-work"));
    // 1.2.0 is the installed version the fixture's header describes.
    remakeCoordinator("1.2.0");

    AppModelServices modelServices{
        .settings = settings,
        .store = store,
        .postProcessing = postProcessing,
        .telegramState = [this] { return bot->state(); },
        .telegramPending =
            [this] {
                std::vector<TelegramRequest> requests;
                // Only the id and name of each pending chat are passed on.
                for (const auto& chat : bot->pendingChats()) requests.push_back({chat.id, chat.name});
                return requests;
            },
        .availableUpdate = [this] { return updates->available(); },
        .isInstallingUpdate = [this] { return updates->isInstalling(); },
        .installUpdate = [this](const UpdateManifest& manifest,
                                std::function<void(bool)> completion) { updates->install(manifest, completion); },
        .localizer = localizer,
        .now = [this] { return now; },
        .startOneShotTimer = [](std::chrono::milliseconds, std::function<void()>) {},
        .showFile = {},
        .requestQuit = [] {},
    };
    model = std::make_unique<AppModel>(queue, std::move(modelServices));
    refresher_ = std::make_shared<ModelRefresher>(*model);
    // Set last, once the model the refresher writes to exists.
    bot->setObserver(refresher_);
}

SettingsTabsTest::~SettingsTabsTest() {
    // Stopped and released first, so no worker thread stays blocked on the server or the installer
    // gate while its owner is destroyed.
    bot->stop();
    server.release();
    installer->release();
    // Whatever the bot and the coordinator still post lands before they go.
    QTest::qWait(50);
    // The coordinator goes before the model, so its change callback cannot run on a deleted model.
    updates.reset();
    model.reset();
    bot.reset();
}

void SettingsTabsTest::remakeCoordinator(const std::string& version) {
    // An empty version gets an installation folder named none.
    const std::filesystem::path app = folder / "installation" / (version.empty() ? "none" : version);
    std::filesystem::create_directories(app / "bin");
    writeFile(app / "bin" / "lorvane", "");
    writeFile(app / "lorvane-release",
              version.empty() ? "ID=com.quarnesh.lorvane\n" : "ID=com.quarnesh.lorvane\nVERSION=" + version + "\n");
    UpdateCoordinator::Options options = UpdateCoordinator::Options::standard();
    options.now = [this] { return now; };
    // The periodic checks wait until they are stopped.
    options.sleep = [](double, std::stop_token stop) { return platform::sleepUnlessStopped(1e9, stop); };
    options.mainBundle = platform::MainBundle::forExecutable(app / "bin" / "lorvane");
    options.installer = installer;
    options.mainQueue = nullptr;
    options.processID = 4242;
    // Replaces any earlier coordinator; services() hands out a reference to whichever one is
    // current.
    updates = std::make_unique<UpdateCoordinator>(settings, std::move(options));
    updates->setOnChange([this] {
        // During the constructor this runs before the model exists, which is why the null check is
        // needed.
        if (model) model->refreshUpdate();
    });
}

void SettingsTabsTest::serveManifest(const std::string& version) {
    // The manifest carries this version, a 64-character sha256 value and release notes.
    channel.serve("update.json",
                  UpdateServer::Reply::ok(R"({"version":")" + version + R"(","sha256":")" + std::string(64, 'a') +
                                          R"(","notes":"Что нового в этой версии"})"));
}

SettingsServices SettingsTabsTest::services() {
    return {
        .settings = settings,
        .localizer = localizer,
        .bot = *bot,
        .updates = *updates,
        .readyNotifier = notifier,
    };
}

void SettingsTabsTest::show(QWidget& tab) {
    tab.resize(736, 900);
    tab.show();
}

bool SettingsTabsTest::waitFor(const std::function<bool()>& done) { return processEventsPollingUntil(done); }

void SettingsTabsTest::startRunning() {
    server.replyAlways("getMe", Reply::ok(R"({"id": 1, "is_bot": true, "username": "mybot"})"));
    bot->start(queue);
    // Waits on the model, not the bot, so the observer has carried the running state through.
    ASSERT_TRUE(waitFor([&] { return model->telegramState() == TelegramBotState::running("mybot"); }));
}

void SettingsTabsTest::strangerWrites(int64_t chat, const std::string& name) {
    const auto polls = server.calls("getUpdates").size();
    // With no poll made yet this waits for the first; otherwise it returns at once.
    ASSERT_TRUE(waitFor([&] { return server.calls("getUpdates").size() >= std::max<size_t>(polls, 1); }));
    // Update ids start at 1 and rise with each call, so each message counts as new to the bot.
    const int64_t id = nextUpdate_++;
    const nlohmann::json update = {{"update_id", id},
                                   {"message",
                                    {{"message_id", 100 + id},
                                     {"chat", {{"id", chat}}},
                                     {"from", {{"id", chat}, {"first_name", name}}},
                                     {"text", "Старт"}}}};
    server.replyOnce("getUpdates", Reply::ok("[" + update.dump() + "]"));
    // The one-off answer is queued and held replies are released, so the bot's poll can carry the
    // message.
    server.release();
    ASSERT_TRUE(waitFor([&] {
        // Done once the model lists the chat as pending, which is what the tabs read.
        const auto& pending = model->telegramPending();
        return std::any_of(pending.begin(), pending.end(), [&](const TelegramRequest& r) { return r.id == chat; });
    }));
}

}  // namespace lorvane::testing
