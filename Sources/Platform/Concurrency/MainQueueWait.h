#pragma once

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainQueue.h"

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <type_traits>

namespace platform {

// Runs `job` on the main queue and waits for its result, asleep until the job
// has run or `stop` is requested; a stop first throws CancellationError (the
// job may still run later, and finds only what it captured). An exception of
// the job is rethrown here.
template <typename F>
auto waitForMainQueue(F job, const std::stop_token& stop) -> std::invoke_result_t<F> {
    using Result = std::invoke_result_t<F>;
    struct Handoff {
        std::mutex mutex;
        std::condition_variable_any ran;
        bool finished = false;
    };
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
    auto handoff = std::make_shared<Handoff>();
    auto future = task->get_future();
    postToMain([task, handoff] {
        (*task)();
        {
            std::lock_guard lock(handoff->mutex);
            handoff->finished = true;
        }
        handoff->ran.notify_all();
    });
    {
        std::unique_lock lock(handoff->mutex);
        if (!handoff->ran.wait(lock, stop, [&handoff] { return handoff->finished; })) throw CancellationError();
    }
    return future.get();
}

}  // namespace platform
