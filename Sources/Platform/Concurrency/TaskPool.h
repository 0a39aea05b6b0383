#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

// The process-wide pool of worker threads that parallel work runs on: one
// first-in, first-out queue served by a fixed number of workers. Work waits in
// the queue while every worker is busy; nothing is dropped. Beside the queue,
// work that several workers can share (a parallel loop) is offered to the idle
// workers directly: those awake take their places without any lock. Destroying a pool
// (the shared one at exit) discards work that never started, asks running work
// to stop through its token and waits for it; what is posted meanwhile is
// refused (see post()).
//
// Most code reaches the pool through TaskGroup and parallelFor rather than
// posting to it directly.
namespace platform {

class TaskPool {
public:
    using Job = std::function<void(std::stop_token)>;

    // A pool of its own with this many workers (at least one).
    explicit TaskPool(std::size_t workerCount);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // The process-wide pool, created on first use with one worker per
    // processor the process may use (usableProcessorCount).
    static TaskPool& shared();

    std::size_t workerCount() const;

    // Queues a job and returns true; its token is stopped when the pool shuts
    // down. An exception the job throws is reported through the platform
    // diagnostics. A job that someone else may start first (a wait that runs
    // unstarted work itself) names the flag that says so, set before the job
    // is run elsewhere and kept alive by the job: once set, the job counts as
    // no work when the pool decides whether to wake a worker for the next
    // post. Once the pool has begun shutting down it runs nothing new: the
    // job is refused, released before this returns, reported through the
    // diagnostics, and the post returns false, so a caller that can still do
    // the work does it itself.
    bool post(Job job, const std::atomic<bool>* startedElsewhere = nullptr);

    // Work that idle workers join: each worker that takes one of its places
    // calls join() once, several at the same time.
    class Joinable {
    public:
        virtual ~Joinable() = default;
        virtual void join() = 0;
    };

    // Offers `places` places in `work` (at most 65535) to idle workers, which
    // take them before anything queued; the pool keeps the work until the
    // offer is withdrawn and no worker is inside join() any more. Returns the
    // offer's number, or -1 when the pool holds as many offers as it can
    // (post jobs instead).
    int offer(std::shared_ptr<Joinable> work, std::size_t places);
    // Takes back the places of an offer no worker has taken yet and returns
    // how many that was; workers already inside join() finish there.
    std::size_t withdraw(int offer);

    // Stopped when the pool starts shutting down.
    std::stop_token stopToken() const;

    // Jobs queued since the pool was made: tests and benchmarks read it to
    // see that a wait costs the pool no work.
    std::uint64_t postedJobCount() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
