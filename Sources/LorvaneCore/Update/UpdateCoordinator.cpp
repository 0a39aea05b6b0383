/*
 * Keeps the update state on the main queue and runs network and install steps on tasks of their
 * own. startWork files each task under a fresh id. When the work ends, the task posts a job that
 * finds the coordinator through the weak self_, drops the entry and runs the returned
 * continuation, so state only changes on the main queue. check and install build those
 * continuations. start runs one periodic task that posts one automatic check at a time.
 */
#include "LorvaneCore/Update/UpdateCoordinator.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Update/UpdateConstants.h"
#include "LorvaneCore/Update/UpdateInstaller.h"
#include "Platform/Concurrency/InterruptibleSleep.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/LocalizedDescription.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

namespace lorvane {

namespace {

// Lets the periodic task wait, stoppably, for the end of the check it posted.
struct CheckDone {
    std::mutex mutex;
    // condition_variable_any is used because it has the wait that also wakes on a stop request.
    // wait returns done, so it is false when the stop came first.
    std::condition_variable_any condition;
    bool done = false;

    void signal() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        condition.notify_all();
    }
    bool wait(std::stop_token stop) {
        std::unique_lock lock(mutex);
        return condition.wait(lock, stop, [this] { return done; });
    }
};

}  // namespace

UpdateCoordinator::Options UpdateCoordinator::Options::standard() {
    Options options;
    options.firstDelaySeconds = UPDATE_CHECK_FIRST_DELAY_SECONDS;
    options.intervalSeconds = UPDATE_CHECK_INTERVAL_SECONDS;
    options.now = [] { return std::chrono::system_clock::now(); };
    options.sleep = platform::sleepUnlessStopped;
    options.mainBundle = platform::MainBundle::current();
    options.installer = std::make_shared<InstallerUpdateOperations>();
    // A null queue is resolved to the process's main queue in start and startWork.
    options.mainQueue = nullptr;
    options.processID = ::getpid();
    return options;
}

UpdateCoordinator::UpdateCoordinator(Settings& settings, Options options)
    : settings_(settings), options_(std::move(options)), self_(std::make_shared<UpdateCoordinator*>(this)) {}

UpdateCoordinator::~UpdateCoordinator() {
    // Resetting self_ first makes every job a task has already posted find nothing and return. The
    // tasks are then cancelled and released.
    self_.reset();
    if (periodic_) periodic_->cancel();
    for (auto& [id, running] : work_) running.task->cancel();
    periodic_.reset();
    work_.clear();
}

UpdateCoordinator& UpdateCoordinator::shared() {
    // Allocated once and never deleted, so its destructor does not run at program exit.
    static UpdateCoordinator* coordinator = new UpdateCoordinator(Settings::shared());
    return *coordinator;
}

std::string UpdateCoordinator::currentVersion() const { return options_.mainBundle.shortVersion().value_or("0.0.0"); }

void UpdateCoordinator::notify() {
    if (onChange_) onChange_();
}

UpdateCoordinator::WorkID UpdateCoordinator::startWork(Work work, bool automaticCheck) {
    const WorkID id = nextWork_++;
    platform::MainQueue& queue = options_.mainQueue != nullptr ? *options_.mainQueue : platform::mainQueue();
    std::weak_ptr<UpdateCoordinator*> weak = self_;
    // The continuation is posted even after a stop request. It is skipped only when the
    // coordinator is gone. queue is held by reference and must outlive the task.
    auto task = std::make_unique<platform::Task>([id, weak, &queue, work = std::move(work)](std::stop_token stop) {
        std::function<void(UpdateCoordinator&)> result = work(stop);
        queue.post([id, weak, result = std::move(result)] {
            auto self = weak.lock();
            if (!self) return;
            UpdateCoordinator& coordinator = **self;
            // The task has handed over its result and is ending: collect it first.
            coordinator.work_.erase(id);
            result(coordinator);
        });
    });
    work_.emplace(id, RunningWork{std::move(task), automaticCheck});
    return id;
}

void UpdateCoordinator::start() {
    if (periodic_) return;
    platform::MainQueue& queue = options_.mainQueue != nullptr ? *options_.mainQueue : platform::mainQueue();
    std::weak_ptr<UpdateCoordinator*> weak = self_;
    const double firstDelay = options_.firstDelaySeconds;
    const double interval = options_.intervalSeconds;
    Sleeper sleep = options_.sleep;
    // Each start gets a new generation. A check from an earlier task that is still queued after
    // stop() and a new start() sees a different number and only signals.
    const unsigned long long generation = ++periodicGeneration_;
    periodic_ = std::make_unique<platform::Task>([=, &queue](std::stop_token stop) {
        sleep(firstDelay, stop);  // an interrupted sleep is no error: the stop is seen below
        while (!stop.stop_requested()) {
            auto done = std::make_shared<CheckDone>();
            queue.post([weak, done, generation] {
                auto self = weak.lock();
                // A check posted just before stop() (and perhaps a new start()) is dropped.
                if (!self || (*self)->periodicGeneration_ != generation || !(*self)->periodic_) return done->signal();
                (*self)->check(false, [done](const std::optional<UpdateManifest>&) { done->signal(); });
            });
            // Waiting for the posted check before sleeping makes the interval run from the end of
            // one check. A stop during the wait ends the task.
            if (!done->wait(stop)) return;
            sleep(interval, stop);
        }
    });
}

void UpdateCoordinator::stop() {
    if (periodic_) {
        periodic_->cancel();
        periodic_.reset();
    }
    for (auto& [id, running] : work_) {
        // Only automatic checks are cancelled. Manual checks and installs run on and still deliver
        // their results.
        if (running.automaticCheck) running.task->cancel();
    }
}

bool UpdateCoordinator::shouldShow(const std::string& version) const {
    const auto skipped = settings_.skippedUpdateVersions();
    if (std::find(skipped.begin(), skipped.end(), version) != skipped.end()) return false;
    if (auto remindAfter = settings_.updateRemindAfter()) {
        // A stored time whose count is not positive counts as unset. Only a later, positive
        // reminder time hides the version.
        if (remindAfter->time_since_epoch().count() > 0 && options_.now() < *remindAfter) return false;
    }
    return true;
}

void UpdateCoordinator::check(bool manual, std::function<void(std::optional<UpdateManifest>)> completion) {
    // With automatic checks off, an automatic check completes at once, in this call, with no
    // manifest and no state change.
    if (!manual && !settings_.automaticUpdateChecks()) {
        if (completion) completion(std::nullopt);
        return;
    }
    std::shared_ptr<UpdateOperations> installer = options_.installer;
    startWork(
        [installer, manual,
         completion = std::move(completion)](std::stop_token stop) -> std::function<void(UpdateCoordinator&)> {
            try {
                UpdateManifest manifest = installer->fetchManifest(stop);
                return [=](UpdateCoordinator& coordinator) {
                    coordinator.finishCheck(manual, manifest, std::nullopt, completion);
                };
            } catch (const std::exception& error) {
                std::string failure = platform::localizedDescription(error);
                return [=](UpdateCoordinator& coordinator) {
                    coordinator.finishCheck(manual, std::nullopt, failure, completion);
                };
            }
        },
        !manual);
}

void UpdateCoordinator::finishCheck(bool manual, const std::optional<UpdateManifest>& manifest,
                                    const std::optional<std::string>& failure,
                                    const std::function<void(std::optional<UpdateManifest>)>& completion) {
    auto finish = [&](std::optional<UpdateManifest> result) {
        if (completion) completion(std::move(result));
    };
    if (failure) {
        lastFailure_ = failure;
        lastCheck_ = options_.now();
        log("Обновление: проверка не удалась — " + *failure);
        notify();
        return finish(std::nullopt);
    }
    lastCheck_ = options_.now();
    lastFailure_.reset();
    // manifest is present here, because the continuations in check pass it whenever failure is
    // absent. A newer version is stored for display only when the check is manual or the version
    // is neither skipped nor deferred, yet completion always gets it.
    if (UpdateInstaller::isNewer(manifest->version, currentVersion())) {
        if (manual || shouldShow(manifest->version)) {
            available_ = manifest;
            log("Обновление: на канале версия " + manifest->version + ", у нас " + currentVersion());
        }
        notify();
        return finish(manifest);
    }
    // An equal or older channel version clears any earlier offer.
    available_.reset();
    notify();
    finish(std::nullopt);
}

void UpdateCoordinator::remindLater() {
    // 86400 seconds converted to the date's tick type, so the offer comes back a day after now.
    const auto seconds = std::chrono::duration_cast<platform::Date::duration>(
        std::chrono::duration<double>(UPDATE_REMIND_LATER_SECONDS));
    settings_.setUpdateRemindAfter(options_.now() + seconds);
    available_.reset();
    notify();
}

void UpdateCoordinator::skip(const std::string& version) {
    auto skipped = settings_.skippedUpdateVersions();
    // A version that is already skipped returns without clearing the offer or notifying.
    if (std::find(skipped.begin(), skipped.end(), version) != skipped.end()) return;
    skipped.push_back(version);
    settings_.setSkippedUpdateVersions(skipped);
    available_.reset();
    notify();
}

void UpdateCoordinator::install(const UpdateManifest& manifest, std::function<void(bool)> completion) {
    // A second install while one is running is refused at once with false.
    if (isInstalling_) {
        if (completion) completion(false);
        return;
    }
    isInstalling_ = true;
    lastFailure_.reset();
    notify();
    std::shared_ptr<UpdateOperations> installer = options_.installer;
    const std::filesystem::path appPath = options_.mainBundle.path();
    const pid_t pid = options_.processID;
    startWork(
        [installer, manifest, appPath, pid,
         completion = std::move(completion)](std::stop_token stop) -> std::function<void(UpdateCoordinator&)> {
            std::optional<std::string> failure;
            try {
                const PreparedUpdate prepared = installer->prepare(manifest, appPath, stop);
                installer->launch(prepared, pid, appPath);
            } catch (const std::exception& error) {
                failure = platform::localizedDescription(error);
            }
            return [=](UpdateCoordinator& coordinator) {
                // On success isInstalling_ stays true, because the helper is running and the
                // program is expected to quit.
                if (failure) {
                    coordinator.isInstalling_ = false;
                    coordinator.lastFailure_ = failure;
                    log("Обновление: не установлено — " + *failure);
                    coordinator.notify();
                }
                if (completion) completion(!failure);
            };
        },
        false);
}

}  // namespace lorvane
