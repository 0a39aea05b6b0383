#pragma once

#include "Platform/Concurrency/Detail/RelaxProcessor.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Concurrency/TaskPool.h"

#include <atomic>
#include <chrono>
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
// pool worker too) can never starve the pool. A waiter that finds the work
// already running spins a little before it sleeps: short work (a small
// prediction) then ends while the waiter is still awake, and neither side
// pays for a sleep and a wake-up. Nothing cancels the work.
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
        const std::atomic<bool>* started = &future.shared_->started;
        // A pool that is shutting down refuses it: it runs here instead.
        if (!pool.post([shared = future.shared_](std::stop_token) { shared->runIfPending(); }, started))
            future.shared_->runIfPending();
        return future;
    }

    bool valid() const { return shared_ != nullptr; }

    // Waits for the work (running it here when it has not started) and gives
    // its result or rethrows its exception. Call once.
    T get() {
        Shared& shared = *shared_;
        shared.runIfPending();
        if (!detail::spinUntil([&] { return shared.isDone(); }, waitSpin, 4)) {
            std::unique_lock lock(shared.mutex);
            shared.finished.wait(lock, [&] { return shared.isDone(); });
        }
        auto kept = std::move(shared_);
        // The error leaves the shared state, so that the exception ends on
        // this thread, not with the worker's last reference.
        if (kept->error) std::rethrow_exception(std::exchange(kept->error, nullptr));
        return std::move(*kept->result);
    }

private:
    // A short look before sleeping: the work is one job, mostly long or already done.
    static constexpr std::chrono::microseconds waitSpin{50};

    enum class Phase { pending, running, done };
    struct Shared {
        std::mutex mutex;
        std::condition_variable finished;
        // Claimed by one compare-and-swap; set to done under the lock (for
        // sleeping waiters) with a release store that publishes the result
        // and the error to waiters that spin.
        std::atomic<Phase> phase = Phase::pending;
        // Set once the work is claimed: the pool then needs no worker for
        // the queued job, which will find nothing to do.
        std::atomic<bool> started = false;
        std::function<T()> work;
        std::optional<T> result;
        std::exception_ptr error;

        void runIfPending() {
            // Claimed without the lock: the side that loses (mostly a worker
            // arriving after the waiter took the job) leaves at once.
            Phase expected = Phase::pending;
            if (!phase.compare_exchange_strong(expected, Phase::running, std::memory_order_acquire)) return;
            started.store(true, std::memory_order_relaxed);
            std::function<T()> job = std::move(work);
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
                error = std::move(failure);  // the worker keeps no reference to the exception
                phase.store(Phase::done, std::memory_order_release);
            }
            finished.notify_all();
        }

        bool isDone() const { return phase.load(std::memory_order_acquire) == Phase::done; }
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform
