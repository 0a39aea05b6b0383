#include "Platform/Concurrency/TaskGroup.h"

#include "Platform/Concurrency/CancellationError.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

// Children wait in `pending` until a drainer (a job posted to the pool) or the
// waiting thread takes them. A drainer runs children one after another while
// any are left and the limit allows, so whoever ends a child starts the next
// one itself. Drainers are posted for pending children alone: one per child
// not yet started, while no more than `drainerCap` exist and a slot under the
// limit waits for each. A group whose children are all running posts nothing,
// so a long child (a download, a model load) costs the pool no traffic.
struct TaskGroup::State : std::enable_shared_from_this<State> {
    struct CancelOnStop {
        State* state;
        void operator()() const { state->cancel(); }
    };

    TaskPool& pool;
    const std::size_t runLimit;    // children running at once, by drainers and waiters together
    const std::size_t drainerCap;  // drainers posted at once
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Work> pending;
    std::size_t running = 0;
    std::size_t drainers = 0;        // posted and not yet ended
    std::size_t queuedDrainers = 0;  // posted and not yet started
    std::size_t waiters = 0;
    bool cancelled = false;
    std::exception_ptr failure;
    std::stop_source stopSource;
    std::optional<std::stop_callback<CancelOnStop>> callerLink;
    std::optional<std::stop_callback<CancelOnStop>> poolLink;

    State(TaskPool& pool, std::size_t limit)
        : pool(pool),
          runLimit(limit == 0 ? pool.workerCount() : limit),
          drainerCap(std::min(runLimit, pool.workerCount())) {}

    bool canStartChild() const { return !pending.empty() && running < runLimit; }

    // Called with the lock held.
    void postDrainersIfNeeded() {
        while (drainers < drainerCap && queuedDrainers < pending.size() && running + queuedDrainers < runLimit) {
            // A pool that is shutting down refuses it: the group's waiters run the children themselves.
            if (!pool.post([self = shared_from_this()](std::stop_token) { self->drain(); })) return;
            ++drainers;
            ++queuedDrainers;
        }
    }

    // Runs one child with the lock released; returns with it held again.
    void runChild(std::unique_lock<std::mutex>& lock) {
        Work work = std::move(pending.front());
        pending.pop_front();
        ++running;
        lock.unlock();
        try {
            work(stopSource.get_token());
        } catch (...) {
            fail(std::current_exception());
        }
        work = nullptr;  // what the child owns goes before the group hears it ended
        lock.lock();
        --running;
        if (waiters > 0) changed.notify_all();
    }

    // Ends when nothing is pending or the limit is reached; in the latter case
    // the thread that ends a running child goes on with the next.
    void drain() {
        std::unique_lock lock(mutex);
        --queuedDrainers;
        while (canStartChild()) runChild(lock);
        --drainers;
    }

    void fail(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex);
            if (!failure) failure = std::move(error);
        }
        cancel();
    }

    void cancel() {
        std::deque<Work> dropped;
        {
            std::lock_guard lock(mutex);
            if (cancelled) return;
            cancelled = true;
            dropped.swap(pending);
            if (waiters > 0) changed.notify_all();
        }
        stopSource.request_stop();
    }

    void spawn(Work work) {
        std::lock_guard lock(mutex);
        if (cancelled) return;
        pending.push_back(std::move(work));
        postDrainersIfNeeded();
        if (waiters > 0) changed.notify_all();
    }

    // Helps with the group's children until none is running or waiting.
    void waitForChildren() {
        std::unique_lock lock(mutex);
        ++waiters;
        while (!pending.empty() || running > 0) {
            if (canStartChild()) {
                runChild(lock);
            } else {
                changed.wait(lock);
            }
        }
        --waiters;
    }
};

TaskGroup::TaskGroup() : TaskGroup(TaskGroupOptions{}) {}

TaskGroup::TaskGroup(TaskGroupOptions options)
    : state_(std::make_shared<State>(options.pool ? *options.pool : TaskPool::shared(), options.concurrencyLimit)) {
    // Either link may fire at once when its token has already been stopped.
    state_->poolLink.emplace(state_->pool.stopToken(), State::CancelOnStop{state_.get()});
    if (options.stopToken.stop_possible())
        state_->callerLink.emplace(std::move(options.stopToken), State::CancelOnStop{state_.get()});
}

TaskGroup::~TaskGroup() {
    state_->cancel();
    state_->waitForChildren();
    // Unhook from the caller's token now: its callback must not outlive the group.
    state_->callerLink.reset();
    state_->poolLink.reset();
}

void TaskGroup::spawn(Work work) { state_->spawn(std::move(work)); }

void TaskGroup::wait() {
    state_->waitForChildren();
    std::lock_guard lock(state_->mutex);
    // Handed over: the group keeps no reference to the exception, so the
    // catcher's is the last and it ends on the catcher's thread, never with a
    // pool worker's last reference to the group.
    if (state_->failure) std::rethrow_exception(std::exchange(state_->failure, nullptr));
    if (state_->cancelled) throw CancellationError();
}

bool TaskGroup::runOnePending() {
    std::unique_lock lock(state_->mutex);
    if (!state_->canStartChild()) return false;
    state_->runChild(lock);
    return true;
}

void TaskGroup::cancel() { state_->cancel(); }

bool TaskGroup::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

}  // namespace platform
