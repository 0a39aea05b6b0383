#include "Platform/Concurrency/TaskPool.h"

#include "Platform/Concurrency/Detail/OfferBoard.h"
#include "Platform/Concurrency/Detail/RelaxProcessor.h"
#include "Platform/Concurrency/UsableProcessors.h"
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
// A network's operators come a few hundred microseconds apart when one
// thread ends a slow block late, and on a virtual machine a sleeping worker
// can take as long again to run once woken: with a 50 us look, an 8-thread
// speaker embedding spent about a quarter of its time waiting for workers to wake,
// and spent no less processor time for it (the wake-ups cost too).
constexpr auto idleSpin = std::chrono::microseconds(500);

}  // namespace

struct TaskPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    struct Queued {
        Job job;
        const std::atomic<bool>* startedElsewhere = nullptr;  // see post()
    };
    std::deque<Queued> queue;
    std::atomic<std::size_t> queued{0};  // the queue's length, read without the lock while spinning
    std::atomic<std::uint64_t> posted{0};
    detail::OfferBoard offers;
    // Workers awake and bound to look at the queue under the lock before
    // they sleep or start anything: a post that finds one per queued job
    // need not wake anybody. Counted from the start of a worker's idle spin
    // until it holds the lock (or leaves for an offer).
    std::atomic<std::size_t> spinning{0};
    std::atomic<std::size_t> sleeping{0};  // workers waiting on `wake`, or about to
    bool stopping = false;
    std::stop_source stopSource;
    std::vector<std::jthread> workers;

    bool workInSight() const { return queued.load(std::memory_order_relaxed) != 0 || offers.anyPlaceOpen(); }

    // Looks for work without the lock for a while, counted as spinning.
    // Checks often: a check reads two lines that stay in this core's cache
    // until somebody posts or offers.
    void spinWhileIdle(bool& counted) {
        if (!counted) spinning.fetch_add(1, std::memory_order_relaxed);
        counted = true;
        detail::spinUntil([this] { return workInSight(); }, idleSpin, 4);
    }

    void stopCounting(bool& counted) {
        if (counted) spinning.fetch_sub(1, std::memory_order_relaxed);
        counted = false;
    }

    enum class Found { job, lookAgain, stop };

    // Waits for a queued job (taken into `job`) or an open place in an
    // offer; with the lock, so a post or an offer cannot slip past it.
    // Jobs already run elsewhere leave the queue unrun. A worker counted as
    // spinning stops counting once it takes a job or sleeps; one that found
    // only jobs run elsewhere stays counted and looks again, so a post
    // meanwhile finds it still on its way and wakes nobody.
    Found waitForWork(Job& job, bool& counted) {
        // Spinners that all see the same post must not queue up on the lock
        // (and be put to sleep on it): one that finds it taken looks again.
        std::unique_lock lock(mutex, std::defer_lock);
        if (counted && queued.load(std::memory_order_relaxed) != 0) {
            if (!lock.try_lock()) return Found::lookAgain;
        } else {
            lock.lock();
        }
        bool dropped = false;
        for (; !queue.empty() && queue.front().startedElsewhere &&
               queue.front().startedElsewhere->load(std::memory_order_relaxed);
             dropped = true)
            queue.pop_front();
        queued.store(queue.size(), std::memory_order_relaxed);
        if (dropped && queue.empty() && counted && !stopping) return Found::lookAgain;
        stopCounting(counted);
        if (queue.empty() && !stopping) {
            // Sequentially consistent, as are the offer's opening and its
            // look at `sleeping`: either the offer sees this sleeper and
            // wakes it, or this sees the offer's open place.
            sleeping.fetch_add(1, std::memory_order_seq_cst);
            wake.wait(lock,
                      [this] { return stopping || !queue.empty() || offers.anyPlaceOpen(std::memory_order_seq_cst); });
            sleeping.fetch_sub(1, std::memory_order_relaxed);
        }
        if (stopping) return Found::stop;
        if (queue.empty()) return Found::lookAgain;  // an offer opened
        job = std::move(queue.front().job);
        queue.pop_front();
        queued.store(queue.size(), std::memory_order_relaxed);
        return Found::job;
    }

    void work() {
        // Offers come first, but a worker that has just been in one takes
        // what is queued before it joins the next: a stream of loops cannot
        // keep queued work waiting. Busy in an offer, a worker no longer
        // looks at the queue and stops counting as spinning.
        bool justJoined = false, counted = false;
        while (true) {
            const bool queueFirst = justJoined && queued.load(std::memory_order_relaxed) != 0;
            justJoined = false;
            if (!queueFirst && offers.anyPlaceOpen()) {
                stopCounting(counted);
                if (offers.joinOne()) {
                    justJoined = true;
                    continue;
                }
            }
            if (queued.load(std::memory_order_relaxed) == 0) {
                spinWhileIdle(counted);
                if (offers.anyPlaceOpen()) {
                    stopCounting(counted);
                    if (offers.joinOne()) {
                        justJoined = true;
                        continue;
                    }
                }
            }
            Job job;
            const Found found = waitForWork(job, counted);
            if (found == Found::stop) return;
            if (found == Found::lookAgain) continue;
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
    std::deque<State::Queued> discarded;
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
    static TaskPool pool(usableProcessorCount());
    return pool;
}

std::size_t TaskPool::workerCount() const { return state_->workers.size(); }

bool TaskPool::post(Job job, const std::atomic<bool>* startedElsewhere) {
    bool wake = false;
    {
        std::unique_lock lock(state_->mutex);
        if (state_->stopping) {
            lock.unlock();
            // Released here, outside the lock, as the discarded jobs are: what
            // it owns may itself wait for something.
            job = nullptr;
            reportDiagnostic("task pool: a job posted while the pool shuts down was not run");
            return false;
        }
        auto& queue = state_->queue;
        queue.push_back({std::move(job), startedElsewhere});
        state_->queued.store(queue.size(), std::memory_order_relaxed);
        state_->posted.fetch_add(1, std::memory_order_relaxed);
        // Workers still looking for work take the jobs without being woken,
        // so a post that finds one of them per queued job makes no system
        // call (each looks at the queue under this lock before it sleeps).
        // Jobs already run elsewhere need nobody; only the first few are
        // looked at, where such jobs wait when a waiter keeps running its
        // own. Beside an open offer, which they may join first, a sleeper is
        // woken all the same.
        constexpr std::size_t looked = 8;
        const std::size_t spinning = state_->spinning.load(std::memory_order_relaxed);
        std::size_t needing = queue.size();
        if (spinning < needing && needing <= spinning + looked)
            for (std::size_t i = 0, end = std::min(needing, looked); i < end; ++i)
                if (queue[i].startedElsewhere && queue[i].startedElsewhere->load(std::memory_order_relaxed)) --needing;
        wake = spinning < needing || state_->offers.anyPlaceOpen();
    }
    if (wake) state_->wake.notify_one();
    return true;
}

int TaskPool::offer(std::shared_ptr<Joinable> work, std::size_t places) {
    const int number = state_->offers.open(std::move(work), places);
    if (number < 0 || places == 0) return number;
    // Workers awake find the places themselves; only the rest need waking,
    // which goes through the lock so that none of them misses it. The
    // opening and this look are sequentially consistent, as are a worker's
    // count as sleeping and its look at the places (see waitForWork).
    const std::size_t sleeping = state_->sleeping.load(std::memory_order_seq_cst);
    const std::size_t awake = state_->spinning.load(std::memory_order_relaxed);
    if (sleeping == 0 || awake >= places) return number;
    { std::lock_guard lock(state_->mutex); }
    for (std::size_t i = 0, wanted = std::min(places - awake, sleeping); i < wanted; ++i) state_->wake.notify_one();
    return number;
}

std::size_t TaskPool::withdraw(int offer) { return state_->offers.close(offer); }

std::stop_token TaskPool::stopToken() const { return state_->stopSource.get_token(); }

std::uint64_t TaskPool::postedJobCount() const { return state_->posted.load(std::memory_order_relaxed); }

}  // namespace platform
