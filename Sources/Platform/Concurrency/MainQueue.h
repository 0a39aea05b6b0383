#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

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
    // Runs jobs until `done()` holds (checked after every job and every wake-up)
    // or the timeout passes; returns whether `done()` held.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::steady_clock::duration timeout = std::chrono::hours(24 * 365));
    size_t pending() const;
    // How often an idle run loop wakes to look at `done()` by itself when no
    // job arrives (20 ms unless changed).
    void setIdleCheckInterval(std::chrono::steady_clock::duration interval);

private:
    bool runOne();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::chrono::steady_clock::duration idleCheckInterval_ = std::chrono::milliseconds(20);
};

// The process's main queue. Until the program installs another, it is a
// RunLoopMainQueue (returned by defaultRunLoopMainQueue()).
MainQueue& mainQueue();
RunLoopMainQueue& defaultRunLoopMainQueue();
void installMainQueue(std::shared_ptr<MainQueue> queue);  // nullptr restores the default

// Posts a job to the main queue.
inline void postToMain(std::function<void()> job) { mainQueue().post(std::move(job)); }

}  // namespace platform
