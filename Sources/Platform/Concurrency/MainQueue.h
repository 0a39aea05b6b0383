#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The main queue: work that must run on the program's main thread, one job
// after another. The windowed program drains it from its event loop; the
// command line and the tests pump it with RunLoopMainQueue. Engine code posts
// through this interface only, never through the toolkit.
namespace platform {

class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> job) = 0;
};

// A main queue drained by whoever calls its run methods (a plain run loop).
class RunLoopMainQueue : public MainQueue {
public:
    void post(std::function<void()> job) override;

    // Runs the jobs queued now and those they post, until none is left.
    // Returns how many ran. Deterministic: this is what tests call.
    size_t drain();
    // Runs jobs as they come for at most `duration`, sleeping when idle.
    void runFor(std::chrono::steady_clock::duration duration);
    // Runs jobs until `done()` holds or the timeout passes; returns whether
    // `done()` held. `done()` is checked after every job: an idle loop sleeps
    // until a job is posted, so whoever changes what `done()` reads on another
    // thread posts a job (an empty one will do) to have it looked at.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::steady_clock::duration timeout = std::chrono::hours(24 * 365));
    size_t pending() const;
    // Makes an idle run loop also wake this often to look at `done()` by
    // itself, for conditions changed without a post (a test watching a
    // server); nullopt (the default) wakes it only for jobs and the timeout.
    void setIdleCheckInterval(std::optional<std::chrono::steady_clock::duration> interval);

private:
    bool runOne();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::optional<std::chrono::steady_clock::duration> idleCheckInterval_;
};

// The process's main queue. Until the program installs another, it is a
// RunLoopMainQueue (returned by defaultRunLoopMainQueue()).
MainQueue& mainQueue();
RunLoopMainQueue& defaultRunLoopMainQueue();
void installMainQueue(std::shared_ptr<MainQueue> queue);  // nullptr restores the default

// Posts a job to the main queue.
inline void postToMain(std::function<void()> job) { mainQueue().post(std::move(job)); }

}  // namespace platform
