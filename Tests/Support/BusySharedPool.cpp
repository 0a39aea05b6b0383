/*
 * Fills every worker of the shared task pool with a job that blocks until it is released. The
 * constructor returns only once all of them are waiting, and the destructor releases them and
 * waits until each has returned.
 */
#include "Support/BusySharedPool.h"

#include "Platform/Concurrency/TaskPool.h"

#include <condition_variable>
#include <mutex>

namespace lorvane::testing {

struct BusySharedPool::Hold {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t busy = 0;
    bool released = false;
};

BusySharedPool::BusySharedPool() : hold_(std::make_shared<Hold>()) {
    platform::TaskPool& pool = platform::TaskPool::shared();
    for (std::size_t i = 0; i < pool.workerCount(); ++i)
        pool.post([hold = hold_](std::stop_token) {
            std::unique_lock lock(hold->mutex);
            ++hold->busy;
            hold->changed.notify_all();
            hold->changed.wait(lock, [&] { return hold->released; });
            --hold->busy;
            hold->changed.notify_all();
        });
    std::unique_lock lock(hold_->mutex);
    // Each job blocks its worker, so no worker can take two jobs. The count reaches workerCount
    // only when every worker holds one.
    hold_->changed.wait(lock, [&] { return hold_->busy == pool.workerCount(); });
}

BusySharedPool::~BusySharedPool() {
    std::unique_lock lock(hold_->mutex);
    hold_->released = true;
    hold_->changed.notify_all();
    // Returns only after every job has left, so the pool is free again once this object is gone.
    hold_->changed.wait(lock, [this] { return hold_->busy == 0; });
}

}  // namespace lorvane::testing
