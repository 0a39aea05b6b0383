/*
 * Runs a main queue whose jobs wait in a locked deque and execute one at a time on whoever calls
 * drain, runFor or runUntil. Also keeps the process-wide choice of which MainQueue mainQueue()
 * returns: the default run loop queue, created on first use and never destroyed, until another is
 * installed.
 */
#include "Platform/Concurrency/MainQueue.h"

#include <vector>

namespace platform {

void RunLoopMainQueue::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

bool RunLoopMainQueue::runOne() {
    std::function<void()> job;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    // The job runs outside the lock, so it can post more jobs, which drain() then also runs,
    // without deadlock.
    job();
    return true;
}

size_t RunLoopMainQueue::drain() {
    size_t count = 0;
    while (runOne()) ++count;
    return count;
}

void RunLoopMainQueue::runFor(std::chrono::steady_clock::duration duration) {
    // A condition that never holds makes runUntil keep running jobs until the whole duration has
    // passed.
    runUntil([] { return false; }, duration);
}

bool RunLoopMainQueue::runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (done()) return true;
        // Jobs run back to back while any is queued, with done() checked between them.
        if (runOne()) continue;
        std::unique_lock lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // At the deadline done() gets one last look, so a condition met by the final job still
        // counts.
        if (now >= deadline) return done();
        // An interval shorter than the time left wakes the loop that often: 10 seconds left and a
        // 100 ms interval wake it every 100 ms to check done() again.
        const auto wakeAt =
            idleCheckInterval_ && *idleCheckInterval_ < deadline - now ? now + *idleCheckInterval_ : deadline;
        wake_.wait_until(lock, wakeAt, [this] { return !jobs_.empty(); });
    }
}

void RunLoopMainQueue::setIdleCheckInterval(std::optional<std::chrono::steady_clock::duration> interval) {
    std::lock_guard lock(mutex_);
    idleCheckInterval_ = interval;
}

size_t RunLoopMainQueue::pending() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

namespace {
std::mutex installedMutex;
std::shared_ptr<MainQueue> installedQueue;
// A replaced queue is kept alive: a caller may still hold the reference mainQueue() gave it.
std::vector<std::shared_ptr<MainQueue>> replacedQueues;
}  // namespace

RunLoopMainQueue& defaultRunLoopMainQueue() {
    static RunLoopMainQueue* queue = new RunLoopMainQueue;  // lives as long as the process
    return *queue;
}

MainQueue& mainQueue() {
    std::lock_guard lock(installedMutex);
    // With nothing installed, or after installMainQueue(nullptr), the default run loop queue
    // serves.
    if (installedQueue) return *installedQueue;
    return defaultRunLoopMainQueue();
}

void installMainQueue(std::shared_ptr<MainQueue> queue) {
    std::lock_guard lock(installedMutex);
    if (installedQueue) replacedQueues.push_back(installedQueue);
    installedQueue = std::move(queue);
}

}  // namespace platform
