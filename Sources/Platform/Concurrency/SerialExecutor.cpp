#include "Platform/Concurrency/SerialExecutor.h"

#include "Platform/Concurrency/TaskPool.h"
#include "Platform/Log/Diagnostics.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform {

struct SerialExecutor::State {
    explicit State(std::string label) : label(std::move(label)) {}

    const std::string label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;

    void run() {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (jobs.empty()) return;  // stopping and nothing left
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // A job that throws must not end the executor (or the process); submit()
            // hands exceptions to the caller, post() reports them.
            try {
                job();
            } catch (const std::exception& error) {
                reportDiagnostic(label + ": a queued job failed: " + error.what());
            } catch (...) {
                reportDiagnostic(label + ": a queued job failed");
            }
        }
    }
};

SerialExecutor::SerialExecutor(std::string label)
    : state_(std::make_shared<State>(std::move(label))), thread_([state = state_] { state->run(); }) {}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (!thread_.joinable()) return;
    if (!isCurrent()) {
        thread_.join();
        return;
    }
    // A thread cannot join itself: hand it to a pool worker, which joins it once
    // the queue is done. A pool already shutting down (the program is ending)
    // takes nothing more: the thread is let go, and ends once the queue is done.
    auto thread = std::make_shared<std::jthread>(std::move(thread_));
    if (!TaskPool::shared().post([thread](std::stop_token) { thread->join(); })) thread->detach();
}

void SerialExecutor::post(std::function<void()> job) {
    // Once the job is queued, it may run and destroy this executor, and the
    // thread may finish and drop its share of the state, before the signal:
    // the signal goes through a share of this call's own.
    const std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->mutex);
        state->jobs.push_back(std::move(job));
    }
    state->wake.notify_one();
}

const std::string& SerialExecutor::label() const { return state_->label; }

}  // namespace platform
