#pragma once

#include "LorvaneCore/Update/UpdateManifest.h"
#include "LorvaneCore/Update/UpdateOperations.h"
#include "Platform/Date.h"
#include "Platform/MainBundle.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/types.h>

namespace platform {
class MainQueue;
class Task;
}  // namespace platform

namespace lorvane {

class Settings;

// The application's update state and the user's update choices. Every call
// and every callback happens on the main queue. Network work and preparation
// run on tasks of their own and hand their results back to the main queue.
class UpdateCoordinator {
public:
    using Sleeper = std::function<bool(double seconds, std::stop_token stop)>;  // false when stopped

    struct Options {
        double firstDelaySeconds;  // before the first periodic check
        double intervalSeconds;    // between the end of a check and the next
        std::function<platform::Date()> now;
        Sleeper sleep;
        platform::MainBundle mainBundle;
        std::shared_ptr<UpdateOperations> installer;
        platform::MainQueue* mainQueue;  // the process's main queue when null
        pid_t processID;                 // the pid the helper waits for

        // The program's: 30 s, 6 h, the system clock, the running
        // installation, the build's installer, this process.
        static Options standard();
    };

    explicit UpdateCoordinator(Settings& settings, Options options = Options::standard());
    ~UpdateCoordinator();
    UpdateCoordinator(const UpdateCoordinator&) = delete;
    UpdateCoordinator& operator=(const UpdateCoordinator&) = delete;

    // Over the shared settings; made on first use, never released.
    static UpdateCoordinator& shared();

    const std::optional<UpdateManifest>& available() const { return available_; }
    bool isInstalling() const { return isInstalling_; }
    const std::optional<std::string>& lastFailure() const { return lastFailure_; }
    const std::optional<platform::Date>& lastCheck() const { return lastCheck_; }
    // The installation's version, "0.0.0" without one.
    std::string currentVersion() const;

    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // Periodic checks: the first after the first delay, then one per interval.
    void start();
    // Ends the periodic checks and the transfer of a running automatic check.
    void stop();
    bool isRunning() const { return periodic_ != nullptr; }

    // Asks the channel. `completion` gets the manifest when its version is
    // newer than ours (offered or not), else none. Never fails: failures land
    // in lastFailure().
    void check(bool manual, std::function<void(std::optional<UpdateManifest>)> completion = {});
    void remindLater();
    void skip(const std::string& version);
    // Prepares and hands over to the helper. `completion` gets true when the
    // helper runs and the program must quit now, false otherwise.
    void install(const UpdateManifest& manifest, std::function<void(bool)> completion = {});

private:
    using WorkID = unsigned long long;
    using Work = std::function<std::function<void(UpdateCoordinator&)>(std::stop_token)>;

    bool shouldShow(const std::string& version) const;
    void notify();
    // Runs `work` on a task of its own; what it returns runs on the main queue.
    WorkID startWork(Work work, bool automaticCheck);
    void finishCheck(bool manual, const std::optional<UpdateManifest>& manifest,
                     const std::optional<std::string>& failure,
                     const std::function<void(std::optional<UpdateManifest>)>& completion);

    Settings& settings_;
    Options options_;
    std::optional<UpdateManifest> available_;
    bool isInstalling_ = false;
    std::optional<std::string> lastFailure_;
    std::optional<platform::Date> lastCheck_;
    std::function<void()> onChange_;
    std::unique_ptr<platform::Task> periodic_;
    unsigned long long periodicGeneration_ = 0;  // one per start()
    struct RunningWork {
        std::unique_ptr<platform::Task> task;
        bool automaticCheck = false;
    };
    std::map<WorkID, RunningWork> work_;
    WorkID nextWork_ = 1;
    // Jobs posted by tasks hold this weakly and do nothing once it is gone.
    std::shared_ptr<UpdateCoordinator*> self_;
};

}  // namespace lorvane
