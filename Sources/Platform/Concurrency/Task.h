#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

// A task: work on its own thread that can be asked to stop. Long work checks
// the stop token it is given. Destroying a Task asks it to stop and waits.
namespace platform {

class Task {
public:
    Task() = default;
    explicit Task(std::function<void(std::stop_token)> work);
    Task(Task&&) = default;
    Task& operator=(Task&&) = default;
    // The last handle can go on the task's own thread: its work dropped what
    // held the handle, or a pool that is shutting down refused a job carrying
    // it. No thread can wait for itself, so the task, asked to stop, is handed
    // to the retired tasks, which the next task made or ended elsewhere joins
    // once its work has returned.
    ~Task();

    void cancel() { thread_.request_stop(); }
    bool isCancelled() const { return thread_.get_stop_token().stop_requested(); }
    void wait() {
        if (thread_.joinable()) thread_.join();
    }
    bool isRunning() const { return thread_.joinable(); }
    std::stop_token stopToken() const { return thread_.get_stop_token(); }

private:
    std::shared_ptr<std::atomic<bool>> returned_ = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread_;
};

// Starts a detached-looking task whose handle the caller may keep or drop;
// when shared handles are dropped, the task is asked to stop and joined.
inline std::shared_ptr<Task> startTask(std::function<void(std::stop_token)> work) {
    return std::make_shared<Task>(std::move(work));
}

}  // namespace platform
