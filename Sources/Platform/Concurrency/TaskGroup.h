#pragma once

#include "Platform/Concurrency/TaskPool.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

// Child tasks started together on the task pool, awaited together and
// cancelled together:
//
//     platform::TaskGroup group({.concurrencyLimit = 4, .stopToken = callerToken});
//     for (auto& chunk : chunks) group.spawn([&](std::stop_token stop) { decode(chunk, stop); });
//     group.wait();  // rethrows the first failure
//
// The first child to throw asks the others to stop; wait() rethrows its
// exception once every child has ended. A thread waiting on a group runs the
// group's children that have not started yet instead of sleeping, so waiting
// from inside a pool worker finishes even when every other worker is busy.
// Destroying a group cancels it and waits for its running children, so no
// child outlives what it borrowed.
namespace platform {

struct TaskGroupOptions {
    // How many children may run at once, counting those a waiting thread runs;
    // 0 means as many as the pool has workers.
    std::size_t concurrencyLimit = 0;
    // A stop requested here cancels the group.
    std::stop_token stopToken{};
    // The pool the children run on; the shared one when null.
    TaskPool* pool = nullptr;
};

class TaskGroup {
public:
    using Work = std::function<void(std::stop_token)>;

    TaskGroup();
    explicit TaskGroup(TaskGroupOptions options);
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Queues a child; its token is stopped when the group is cancelled or a
    // sibling fails. On a cancelled group the child is dropped without running.
    void spawn(Work work);

    // Returns once every child has ended. Throws the first exception a child
    // threw, which the group then no longer holds (a later wait throws
    // CancellationError); otherwise CancellationError if the group was cancelled.
    void wait();

    // Runs one child that has not started yet on the calling thread, when the
    // limit allows, and says whether it ran one. For a thread that waits for
    // what some of its children produce rather than for all of them: helping
    // this way before it sleeps, it finishes even from inside a pool worker
    // whose fellows are all busy (a pool of one worker, on one processor).
    bool runOnePending();

    // Asks running children to stop and drops those not started yet.
    void cancel();
    bool isCancelled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
