#include "Platform/Concurrency/ParallelFor.h"

#include "Platform/Concurrency/Detail/RelaxProcessor.h"
#include "Platform/Concurrency/PieceCounter.h"
#include "Platform/Concurrency/TaskPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

namespace platform::detail {

namespace {

// How long the caller, out of blocks to take, watches the helpers' last ones
// before it sleeps: a loop's end is usually that close, and a caller that
// slept has to be woken and scheduled again (tens of microseconds, more on a
// busy machine) before the next loop can start.
constexpr auto finishSpin = std::chrono::microseconds(300);

// One loop's shared state. Helpers hold it by shared pointer: a helper the
// pool starts after the loop has returned still finds it, sees no block left
// and never touches the caller's body.
struct Loop final : TaskPool::Joinable {
    Loop(std::size_t begin, std::size_t end, std::size_t grain, std::size_t threads, BlockBody body)
        : count(end - begin), body(body), pieces(begin, end, grain, threads) {}

    std::size_t count;
    BlockBody body;
    PieceCounter pieces;
    std::atomic<std::size_t> finished{0};  // indices whose block has ended
    std::atomic<bool> failed{false};
    std::mutex failureMutex;
    std::exception_ptr failure;

    // Takes blocks until none is left; the caller and every helper run this.
    void takeBlocks() {
        std::size_t done = 0;
        for (std::size_t first = 0, last = 0; pieces.take(first, last); done += last - first) {
            if (failed.load(std::memory_order_relaxed)) continue;
            try {
                body.call(body.context, first, last);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure) failure = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
        if (done > 0 && finished.fetch_add(done, std::memory_order_acq_rel) + done == count) finished.notify_all();
    }

    void join() override { takeBlocks(); }
};

}  // namespace

void runParallelFor(TaskPool* pool, std::size_t begin, std::size_t end, std::size_t grain, BlockBody body,
                    std::size_t maxThreads) {
    TaskPool& workers = pool ? *pool : TaskPool::shared();
    const std::size_t threads =
        maxThreads == 0 ? workers.workerCount() + 1 : std::min(maxThreads, workers.workerCount() + 1);
    const std::size_t count = end - begin;
    auto loop = std::make_shared<Loop>(begin, end, grain, threads, body);

    // Helpers join through the pool's offers, which its idle workers take
    // without a lock; only when the pool has no room for another offer do
    // they go through its queue.
    const std::size_t helpers = std::min(threads - 1, count / grain - 1);
    const int offer = helpers > 0 ? workers.offer(loop, helpers) : -1;
    if (offer < 0)
        for (std::size_t i = 0; i < helpers; ++i) workers.post([loop](std::stop_token) { loop->takeBlocks(); });
    loop->takeBlocks();
    // No block is left to take: places not yet taken are of no use.
    if (offer >= 0) workers.withdraw(offer);
    // What is left is running on helpers; nothing queued is waited for.
    spinUntil([&] { return loop->finished.load(std::memory_order_acquire) == count; }, finishSpin);
    for (std::size_t finished = loop->finished.load(std::memory_order_acquire); finished != count;
         finished = loop->finished.load(std::memory_order_acquire))
        loop->finished.wait(finished, std::memory_order_acquire);
    if (loop->failure) std::rethrow_exception(loop->failure);
}

}  // namespace platform::detail
