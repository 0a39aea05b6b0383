#include "Platform/Concurrency/TaskPool.h"

#include "Platform/Concurrency/Detail/RelaxProcessor.h"
#include "Platform/Log/Diagnostics.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// How long an idle worker keeps looking for work before it sleeps. Parallel
// loops hand out work in quick bursts; a worker still awake when the next
// burst comes starts at once instead of waiting to be woken and scheduled.
constexpr auto idleSpin = std::chrono::microseconds(50);

}  // namespace

struct TaskPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    std::atomic<std::size_t> queued{0};  // the queue's length, read without the lock while spinning
    std::atomic<std::uint64_t> posted{0};
    bool stopping = false;
    std::stop_source stopSource;
    std::vector<std::jthread> workers;

    void spinWhileIdle() const {
        detail::spinUntil([this] { return queued.load(std::memory_order_relaxed) != 0; }, idleSpin, 64);
    }

    void work() {
        while (true) {
            Job job;
            spinWhileIdle();
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                if (stopping) return;
                job = std::move(queue.front());
                queue.pop_front();
                queued.store(queue.size(), std::memory_order_relaxed);
            }
            try {
                job(stopSource.get_token());
            } catch (const std::exception& error) {
                reportDiagnostic(std::string("task pool: a job failed: ") + error.what());
            } catch (...) {
                reportDiagnostic("task pool: a job failed");
            }
        }
    }
};

TaskPool::TaskPool(std::size_t workerCount) : state_(std::make_unique<State>()) {
    const std::size_t count = std::max<std::size_t>(workerCount, 1);
    state_->workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) state_->workers.emplace_back([state = state_.get()] { state->work(); });
}

TaskPool::~TaskPool() {
    std::deque<Job> discarded;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        discarded.swap(state_->queue);
    }
    state_->stopSource.request_stop();
    state_->wake.notify_all();
    // Joining waits for the jobs that are running; the discarded ones are
    // destroyed only afterwards, outside the lock, since what they own may
    // itself wait for something.
    state_->workers.clear();
}

TaskPool& TaskPool::shared() {
    static TaskPool pool(std::max(1u, std::thread::hardware_concurrency()));
    return pool;
}

std::size_t TaskPool::workerCount() const { return state_->workers.size(); }

void TaskPool::post(Job job) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->queue.push_back(std::move(job));
        state_->queued.store(state_->queue.size(), std::memory_order_relaxed);
        state_->posted.fetch_add(1, std::memory_order_relaxed);
    }
    state_->wake.notify_one();
}

std::stop_token TaskPool::stopToken() const { return state_->stopSource.get_token(); }

std::uint64_t TaskPool::postedJobCount() const { return state_->posted.load(std::memory_order_relaxed); }

}  // namespace platform
