#pragma once

#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Concurrency/TaskPool.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

// Runs one piece of blocking work as a task of the shared pool and waits for
// its result (or rethrows its exception). While the work has not started, the
// waiting thread runs it itself, so calling this from a pool worker never
// starves the pool. The caller's own serial executor, if any, stays free.
template <typename F>
auto awaitOnPool(F&& work) -> std::invoke_result_t<F> {
    using Result = std::invoke_result_t<F>;
    TaskGroup group({.concurrencyLimit = 1});
    if constexpr (std::is_void_v<Result>) {
        group.spawn([&](std::stop_token) { work(); });
        group.wait();
    } else {
        std::optional<Result> result;
        group.spawn([&](std::stop_token) { result.emplace(work()); });
        group.wait();
        return std::move(*result);
    }
}

// The result of one piece of work started on the shared pool, to be waited
// for later. The work owns what it captured until it ends, whether or not
// anyone still holds the future. Waiting follows the awaitOnPool rule: a job
// that has not started yet runs on the waiting thread, so waiting (from a
// pool worker too) can never starve the pool. Nothing cancels the work.
template <typename T>
class PoolFuture {
public:
    PoolFuture() = default;

    // Starts `work` on `pool`.
    template <typename F>
    static PoolFuture start(F&& work, TaskPool& pool = TaskPool::shared()) {
        PoolFuture future;
        future.shared_ = std::make_shared<Shared>();
        future.shared_->work = std::forward<F>(work);
        pool.post([shared = future.shared_](std::stop_token) { shared->runIfPending(); });
        return future;
    }

    bool valid() const { return shared_ != nullptr; }

    // Waits for the work (running it here when it has not started) and gives
    // its result or rethrows its exception. Call once.
    T get() {
        Shared& shared = *shared_;
        shared.runIfPending();
        std::unique_lock lock(shared.mutex);
        shared.finished.wait(lock, [&] { return shared.phase == Phase::done; });
        auto kept = std::move(shared_);
        if (kept->error) std::rethrow_exception(kept->error);
        return std::move(*kept->result);
    }

private:
    enum class Phase { pending, running, done };
    struct Shared {
        std::mutex mutex;
        std::condition_variable finished;
        Phase phase = Phase::pending;
        std::function<T()> work;
        std::optional<T> result;
        std::exception_ptr error;

        void runIfPending() {
            std::function<T()> job;
            {
                std::lock_guard lock(mutex);
                if (phase != Phase::pending) return;
                phase = Phase::running;
                job = std::move(work);
            }
            std::optional<T> value;
            std::exception_ptr failure;
            try {
                value.emplace(job());
            } catch (...) {
                failure = std::current_exception();
            }
            job = nullptr;  // what the work captured goes before anyone sees it finished
            {
                std::lock_guard lock(mutex);
                result = std::move(value);
                error = failure;
                phase = Phase::done;
            }
            finished.notify_all();
        }
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform
