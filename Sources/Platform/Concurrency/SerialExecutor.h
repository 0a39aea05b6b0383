#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

// A serial executor: jobs run one at a time, in submission order, on one
// thread of the executor's own. Objects that must never run two calls at once
// (actors) route every call through one of these.
namespace platform {

class SerialExecutor {
public:
    explicit SerialExecutor(std::string label = {});
    // Runs what was queued, then stops. Destroyed from one of its own jobs, it
    // returns at once; the thread finishes the queue on its own and the task
    // pool joins it.
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // Queues a job and returns at once. An exception the job throws is reported
    // through the platform diagnostics and the executor carries on.
    void post(std::function<void()> job);

    // Queues a job and returns a future for its result (or its exception).
    template <typename F>
    auto submit(F&& function) -> std::future<std::invoke_result_t<F>> {
        using Result = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(function));
        auto future = task->get_future();
        post([task] { (*task)(); });
        return future;
    }

    // Runs the job on the executor and waits for it. Called from the executor's
    // own thread it runs the job directly (no deadlock on re-entry).
    template <typename F>
    auto sync(F&& function) -> std::invoke_result_t<F> {
        if (isCurrent()) return function();
        return submit(std::forward<F>(function)).get();
    }

    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    const std::string& label() const;

private:
    // Shared with the thread, which may outlive the executor (see the destructor).
    struct State;
    std::shared_ptr<State> state_;
    std::jthread thread_;
};

}  // namespace platform
