/*
 * Tests the update coordinator against a scripted installer and a run-loop main queue, covering
 * checks, skipping, reminders, installation and the periodic task. Each test builds a
 * CoordinatorFixture, whose options point the coordinator at the fake installer, a clock the test
 * advances by hand, pid 4242 and a temporary installation whose release file holds the current
 * version. The onChange hook counts notifications. Coordinator work runs off the test thread and
 * reports back through the queue, so the fixture's check and install helpers spin the queue until
 * their callback fires, with a 30 second ceiling. The last tests swap in a recording sleep, or a
 * real installer talking to a stalling local server, to observe timing and stop behaviour.
 */
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Update/UpdateCoordinator.h"
#include "LorvaneCore/Update/UpdateInstallerError.h"
#include "Platform/Concurrency/InterruptibleSleep.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Support/TestEnvironment.h"
#include "UpdateTestSupport.h"

#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace lorvane {
namespace {

using testing::UpdateServer;

// Sixty-four characters, the length of a hex SHA-256 string; the fake installer passes it through
// without checking it.
const std::string DIGEST(64, 'a');
// The manifest the fake returns by default: one minor version above the 1.4.2 installation the
// fixture makes unless told otherwise.
const UpdateManifest NEWER{"1.5.0", DIGEST, "Что нового"};
// The message text of UpdateInstallerError::network(), as lastFailure and the log are expected to
// report it.
const std::string NETWORK = "Не удалось скачать обновление. Проверьте подключение к интернету.";

// An installer whose answers the test sets; it records what it was asked.
class FakeInstaller : public UpdateOperations {
public:
    // Held while fetchManifest, prepare and launch touch the fields below, because those run on
    // the coordinator's thread.
    std::mutex mutex;
    // Each queued function answers one fetch, in order, and may throw to simulate a failed check.
    std::deque<std::function<UpdateManifest()>> fetches;  // empty: NEWER
    // Runs inside prepare while the lock is held; a test assigns a throwing function to make the
    // download step fail.
    std::function<void()> prepareOutcome = [] {};
    std::function<void()> launchOutcome = [] {};
    int fetchCount = 0;
    int prepares = 0;
    int launches = 0;
    // The pid handed to launch; the Installation test expects options.processID, 4242.
    pid_t launchedFor = 0;
    // The installation folder handed to prepare, compared with the folder the fixture created.
    fs::path appPath;

    // Pops the next scripted answer under the lock but calls it after the lock is released, so a
    // throwing answer never runs while the mutex is held.
    UpdateManifest fetchManifest(std::stop_token) override {
        std::function<UpdateManifest()> next;
        {
            std::lock_guard lock(mutex);
            ++fetchCount;
            if (!fetches.empty()) {
                next = std::move(fetches.front());
                fetches.pop_front();
            }
        }
        return next ? next() : NEWER;
    }
    // Writes nothing to disk: it returns fixed work and staged paths along with the manifest's
    // version and notes.
    PreparedUpdate prepare(const UpdateManifest& manifest, const fs::path& app, std::stop_token) override {
        std::lock_guard lock(mutex);
        ++prepares;
        appPath = app;
        prepareOutcome();
        return {manifest.version, manifest.notes, "/work", "/work/release/lorvane"};
    }
    // Only records the call; returning normally is what lets install report that the update
    // started.
    void launch(const PreparedUpdate&, pid_t pid, const fs::path&) override {
        std::lock_guard lock(mutex);
        ++launches;
        launchedFor = pid;
        launchOutcome();
    }
};

// Shared setup for the tests: settings, fake installer, main queue, adjustable clock and a change
// counter.
struct CoordinatorFixture {
    // The tests watch counts that the coordinator's task changes on its own
    // thread, so the queue looks at them now and then while idle.
    CoordinatorFixture() { queue.setIdleCheckInterval(std::chrono::milliseconds(20)); }

    testing::TemporaryFolder folder;
    // Kept in the fixture's temporary folder, so each test starts from fresh settings.
    platform::UserDefaults defaults{"com.quarnesh.lorvane", folder.path()};
    Settings settings{defaults};
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    // The coordinator posts its callbacks here; they run only while a test calls runUntil or
    // runFor.
    platform::RunLoopMainQueue queue;
    // The coordinator reads the clock through options.now, so adding seconds to this field moves
    // its time.
    platform::Date now = platform::dateFromUnixSeconds(1'750'000'000);
    int changes = 0;

    // Standard options with the clock, installer, queue, pid and installation swapped for the
    // fixture's; version sets the installation's release file.
    UpdateCoordinator::Options options(std::string version = "1.4.2") {
        UpdateCoordinator::Options options = UpdateCoordinator::Options::standard();
        options.now = [this] { return now; };
        options.installer = installer;
        options.mainQueue = &queue;
        options.processID = 4242;
        options.mainBundle = installationOf(version);
        return options;
    }

    // Creates apps/lorvane with an empty bin/lorvane and a release file. An empty version leaves
    // out the VERSION line, which the coordinator reads as 0.0.0. The bundle is found from the
    // executable, and its folder is the one prepare is expected to receive.
    platform::MainBundle installationOf(const std::string& version) {
        const fs::path app = folder / "apps" / "lorvane";
        fs::create_directories(app / "bin");
        testing::writeFile(app / "bin" / "lorvane", "");
        testing::writeFile(app / "lorvane-release", version.empty()
                                                        ? "ID=com.quarnesh.lorvane\n"
                                                        : "ID=com.quarnesh.lorvane\nVERSION=" + version + "\n");
        return platform::MainBundle::forExecutable(app / "bin" / "lorvane");
    }

    // Builds a coordinator whose every notification increments changes.
    std::unique_ptr<UpdateCoordinator> make(std::string version = "1.4.2") {
        auto coordinator = std::make_unique<UpdateCoordinator>(settings, options(std::move(version)));
        coordinator->setOnChange([this] { ++changes; });
        return coordinator;
    }

    // Starts a check and spins the queue until its callback fires. It returns the delivered
    // manifest, or nullopt when nothing was offered or the check failed. If 30 seconds pass
    // without a callback, the expectation fails and nullopt comes back.
    std::optional<UpdateManifest> check(UpdateCoordinator& coordinator, bool manual) {
        bool done = false;
        std::optional<UpdateManifest> result;
        coordinator.check(manual, [&](std::optional<UpdateManifest> manifest) {
            result = std::move(manifest);
            done = true;
        });
        EXPECT_TRUE(queue.runUntil([&] { return done; }, std::chrono::seconds(30)));
        return result;
    }

    // Runs install the same way; a time-out counts as not started through value_or(false).
    bool install(UpdateCoordinator& coordinator, const UpdateManifest& manifest) {
        std::optional<bool> result;
        coordinator.install(manifest, [&](bool started) { result = started; });
        EXPECT_TRUE(queue.runUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
        return result.value_or(false);
    }
};

TEST(UpdateCoordinator, ChecksAndTheOffer) {
    CoordinatorFixture fixture;
    auto coordinator = fixture.make();
    LogCapture log;

    // An automatic check with nothing skipped both returns and offers NEWER, and notifies exactly
    // once.
    EXPECT_EQ(fixture.check(*coordinator, false), NEWER);
    EXPECT_EQ(coordinator->available(), NEWER);
    EXPECT_EQ(coordinator->lastCheck(), fixture.now);
    EXPECT_EQ(fixture.changes, 1);
    EXPECT_TRUE(log.contains("Обновление: на канале версия 1.5.0, у нас 1.4.2"));

    // A failed check keeps the offer and reports the failure.
    fixture.installer->fetches.push_back([]() -> UpdateManifest { throw UpdateInstallerError::network(); });
    // Advancing the clock 10 s shows that lastCheck also records the time of a failed check.
    fixture.now += std::chrono::seconds(10);
    EXPECT_EQ(fixture.check(*coordinator, true), std::nullopt);
    EXPECT_EQ(coordinator->available(), NEWER);
    EXPECT_EQ(coordinator->lastFailure(), NETWORK);
    EXPECT_EQ(coordinator->lastCheck(), fixture.now);
    EXPECT_EQ(fixture.changes, 2);
    EXPECT_TRUE(log.contains("Обновление: проверка не удалась — " + NETWORK));

    // An equal or older channel version clears the offer (and the failure).
    for (const char* version : {"1.4.2", "1.3.0"}) {
        // The fetch queue is empty here, so this manual check fetches NEWER and restores the offer
        // before each case.
        fixture.check(*coordinator, true);  // offers NEWER again
        ASSERT_TRUE(coordinator->available().has_value());
        const int before = fixture.changes;
        // version is copied into the lambda because the lambda runs later, on the coordinator's
        // thread.
        fixture.installer->fetches.push_back([version] { return UpdateManifest{version, DIGEST, std::nullopt}; });
        EXPECT_EQ(fixture.check(*coordinator, true), std::nullopt) << version;
        EXPECT_EQ(coordinator->available(), std::nullopt) << version;
        EXPECT_EQ(coordinator->lastFailure(), std::nullopt) << version;
        // Clearing the offer costs exactly one notification.
        EXPECT_EQ(fixture.changes, before + 1) << version;
    }
}

TEST(UpdateCoordinator, AutomaticChecksRespectTheUsersChoices) {
    CoordinatorFixture fixture;
    auto coordinator = fixture.make();

    // Switched off: nothing at all happens.
    fixture.settings.setAutomaticUpdateChecks(false);
    LogCapture log;
    // Even with automatic checks off, the callback still fires, with nullopt, while no check time,
    // notification or log line appears.
    EXPECT_EQ(fixture.check(*coordinator, false), std::nullopt);
    EXPECT_EQ(fixture.changes, 0);
    EXPECT_FALSE(coordinator->lastCheck().has_value());
    EXPECT_TRUE(log.messages().empty());
    fixture.settings.setAutomaticUpdateChecks(true);

    // Skipped: an automatic check reports the version without offering it; a manual one offers it.
    coordinator->skip("1.5.0");
    // Skipping notifies even though no offer existed at that moment.
    EXPECT_EQ(fixture.changes, 1);
    // The automatic check hands NEWER to its callback but leaves available empty; it still
    // notifies once.
    EXPECT_EQ(fixture.check(*coordinator, false), NEWER);
    EXPECT_EQ(coordinator->available(), std::nullopt);
    EXPECT_EQ(fixture.changes, 2);
    EXPECT_EQ(fixture.check(*coordinator, true), NEWER);
    EXPECT_EQ(coordinator->available(), NEWER);
    EXPECT_EQ(fixture.changes, 3);
    // Skipping it again changes nothing, silently.
    coordinator->skip("1.5.0");
    EXPECT_EQ(coordinator->available(), NEWER);
    EXPECT_EQ(fixture.changes, 3);
    EXPECT_EQ(fixture.settings.skippedUpdateVersions(), std::vector<std::string>{"1.5.0"});

    // Remind later: hidden from automatic checks for a day, whatever the version.
    fixture.settings.setSkippedUpdateVersions({});
    coordinator->remindLater();
    EXPECT_EQ(coordinator->available(), std::nullopt);
    EXPECT_EQ(fixture.changes, 4);
    // 86,400 s is one day after the fixture's clock.
    EXPECT_EQ(fixture.settings.updateRemindAfter(), fixture.now + std::chrono::seconds(86'400));
    // A different version, 1.6.0, is still reported but not offered while the reminder runs.
    fixture.installer->fetches.push_back([] { return UpdateManifest{"1.6.0", DIGEST, std::nullopt}; });
    EXPECT_TRUE(fixture.check(*coordinator, false).has_value());
    EXPECT_EQ(coordinator->available(), std::nullopt);
    // A manual check ignores the reminder; the fetch queue is empty again, so it gets NEWER.
    EXPECT_EQ(fixture.check(*coordinator, true), NEWER);
    EXPECT_EQ(coordinator->available(), NEWER);
    // 86,401 s is one second past the reminder deadline.
    fixture.now += std::chrono::seconds(86'401);
    // Skipping an unrelated version does not hide 1.5.0.
    coordinator->skip("0.0.1");
    EXPECT_EQ(fixture.check(*coordinator, false), NEWER);
    EXPECT_EQ(coordinator->available(), NEWER);
}

TEST(UpdateCoordinator, WithoutAVersionEverythingIsNewer) {
    CoordinatorFixture fixture;
    auto coordinator = fixture.make("");
    // With no VERSION line in the release file, the current version is 0.0.0, so 0.0.1 counts as
    // newer even for an automatic check.
    EXPECT_EQ(coordinator->currentVersion(), "0.0.0");
    fixture.installer->fetches.push_back([] { return UpdateManifest{"0.0.1", DIGEST, std::nullopt}; });
    EXPECT_TRUE(fixture.check(*coordinator, false).has_value());
}

TEST(UpdateCoordinator, Installation) {
    CoordinatorFixture fixture;
    auto coordinator = fixture.make();
    // A manual check first, so an offer exists before installing.
    fixture.check(*coordinator, true);
    LogCapture log;

    // A failed download: the failure is reported and the offer stays.
    fixture.installer->prepareOutcome = [] { throw UpdateInstallerError::network(); };
    const int before = fixture.changes;
    EXPECT_FALSE(fixture.install(*coordinator, NEWER));
    EXPECT_FALSE(coordinator->isInstalling());
    EXPECT_EQ(coordinator->lastFailure(), NETWORK);
    EXPECT_EQ(coordinator->available(), NEWER);
    // Two notifications: one when installing begins and one when it fails.
    EXPECT_EQ(fixture.changes, before + 2);  // started, failed
    EXPECT_TRUE(log.contains("Обновление: не установлено — " + NETWORK));

    // A handed-over installation stays installing with no further callback,
    // and a second one is refused at once.
    fixture.installer->prepareOutcome = [] {};
    EXPECT_TRUE(fixture.install(*coordinator, NEWER));
    EXPECT_TRUE(coordinator->isInstalling());
    EXPECT_EQ(coordinator->lastFailure(), std::nullopt);
    // before + 3 is the failure's two notifications plus one for this start; handing over adds
    // none.
    EXPECT_EQ(fixture.changes, before + 3);
    EXPECT_EQ(fixture.installer->launchedFor, 4242);
    // The installer receives the installation folder, not the path of the executable inside it.
    EXPECT_EQ(fixture.installer->appPath, fixture.folder / "apps" / "lorvane");
    bool refused = false;
    // The refusal is checked straight after the call, without running the queue, and prepare is
    // not called a second time.
    coordinator->install(NEWER, [&](bool started) { refused = !started; });
    EXPECT_TRUE(refused);
    EXPECT_EQ(fixture.installer->prepares, 2);
    EXPECT_EQ(fixture.changes, before + 3);
}

TEST(UpdateCoordinator, PeriodicChecksAndStop) {
    CoordinatorFixture fixture;
    std::mutex mutex;
    std::vector<double> sleeps;
    auto options = fixture.options();
    options.firstDelaySeconds = 0.05;
    options.intervalSeconds = 3600;
    // Records each requested delay, then sleeps in a way stop can interrupt, so the 3600 s wait
    // does not hold up the test.
    options.sleep = [&](double seconds, std::stop_token stop) {
        {
            std::lock_guard lock(mutex);
            sleeps.push_back(seconds);
        }
        return platform::sleepUnlessStopped(seconds, stop);
    };
    UpdateCoordinator coordinator(fixture.settings, options);
    coordinator.setOnChange([&] { ++fixture.changes; });
    auto sleepCount = [&] {
        std::lock_guard lock(mutex);
        return sleeps.size();
    };

    coordinator.start();
    // Were a second task started, an extra 0.05 would appear among the recorded sleeps.
    coordinator.start();  // already running
    EXPECT_EQ(fixture.changes, 0);
    // The first check comes after the first delay; then the interval.
    EXPECT_TRUE(
        fixture.queue.runUntil([&] { return fixture.changes == 1 && sleepCount() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(coordinator.available(), NEWER);
    coordinator.stop();
    EXPECT_FALSE(coordinator.isRunning());
    // A restart begins again with the first delay, giving the sequence 0.05, 3600, 0.05, 3600.
    coordinator.start();
    EXPECT_TRUE(
        fixture.queue.runUntil([&] { return fixture.changes == 2 && sleepCount() == 4; }, std::chrono::seconds(30)));
    coordinator.stop();
    EXPECT_EQ(sleeps, (std::vector<double>{0.05, 3600, 0.05, 3600}));
}

TEST(UpdateCoordinator, ACheckPostedJustBeforeStopIsDropped) {
    CoordinatorFixture fixture;
    auto options = fixture.options();
    // A zero first delay makes the task post its check at once.
    options.firstDelaySeconds = 0;
    UpdateCoordinator coordinator(fixture.settings, options);
    coordinator.setOnChange([&] { ++fixture.changes; });
    coordinator.start();
    // The periodic task has posted its first check; the main queue has not run it yet.
    for (int attempt = 0; attempt < 1000 && fixture.queue.pending() == 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(fixture.queue.pending(), 1u);
    coordinator.stop();
    // Long enough for a fetch that was wrongly started to finish and report.
    fixture.queue.runFor(std::chrono::milliseconds(300));
    // The dropped check never reached the installer, and nothing was reported.
    EXPECT_EQ(fixture.installer->fetchCount, 0);
    EXPECT_EQ(fixture.changes, 0);
}

TEST(UpdateCoordinator, StopEndsARunningAutomaticCheckAsANetworkFailure) {
    CoordinatorFixture fixture;
    testing::TemporaryFolder temporary;
    UpdateServer server;
    // Headers for a 1000-byte body, then not a single byte, so the fetch blocks until something
    // ends it.
    UpdateServer::Reply stall = UpdateServer::Reply::ok(std::string(1000, ' '));
    stall.stallAfter = 0;
    server.serve("update.json", stall);
    auto options = fixture.options();
    options.installer =
        std::make_shared<InstallerUpdateOperations>(testing::updateConfiguration(server, temporary.path(), 60));
    UpdateCoordinator coordinator(fixture.settings, options);
    coordinator.setOnChange([&] { ++fixture.changes; });
    LogCapture log;

    bool done = false;
    coordinator.check(false, [&](std::optional<UpdateManifest>) { done = true; });
    // Once the request has reached the server, stop.
    EXPECT_TRUE(fixture.queue.runUntil([&] { return !server.requests().empty(); }, std::chrono::seconds(30)));
    coordinator.stop();
    EXPECT_TRUE(fixture.queue.runUntil([&] { return done; }, std::chrono::seconds(30)));
    EXPECT_EQ(coordinator.lastFailure(), NETWORK);
    // One notification, for the failure.
    EXPECT_EQ(fixture.changes, 1);
    EXPECT_TRUE(log.contains("Обновление: проверка не удалась — " + NETWORK));
}

}  // namespace
}  // namespace lorvane
