/*
 * Keeps a per-thread budget of threads, set by nested ThreadBudgetScope objects, and process-wide
 * counters of parallel work that parallelActivity reads and resetParallelActivity clears.
 * BlockCounter and SplitLoopCounter add to those counters around each block and each split loop.
 * runStages runs up to three stages of one loop with the same threads: each thread takes blocks of
 * a stage, then waits until every index of that stage is counted as done before taking blocks of
 * the next. With a budget of one, or a last stage too short to share, the stages instead run one
 * after another.
 */
#include "Platform/ONNX/Detail/ThreadBudget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

namespace onnxgraph {

namespace {
// A thread that never entered a scope has a budget of 1, so its loops run on that thread alone.
thread_local size_t currentBudget = 1;
thread_local char threadMarker;  // its address tells threads apart

// Threads inside a block right now; the peak below is the most seen at once.
std::atomic<size_t> threadsInBlocks{0};
std::atomic<size_t> peakThreadsInBlocks{0};
std::atomic<size_t> blocksOffCallerThread{0};
std::atomic<size_t> splitLoops{0};
std::atomic<uint64_t> splitNanoseconds{0};
std::atomic<uint64_t> busyNanoseconds{0};

uint64_t nowNanoseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
}  // namespace

size_t threadBudget() { return currentBudget; }

// A budget of 0 becomes 1. The old value is restored on destruction, so scopes on one thread must
// end in reverse order of creation.
ThreadBudgetScope::ThreadBudgetScope(size_t threads) : previous_(currentBudget) {
    currentBudget = std::max<size_t>(threads, 1);
}

ThreadBudgetScope::~ThreadBudgetScope() { currentBudget = previous_; }

ParallelActivity parallelActivity() {
    return {peakThreadsInBlocks.load(), blocksOffCallerThread.load(), splitLoops.load(), splitNanoseconds.load(),
            busyNanoseconds.load()};
}

void resetParallelActivity() {
    peakThreadsInBlocks = 0;
    blocksOffCallerThread = 0;
    splitLoops = 0;
    splitNanoseconds = 0;
    busyNanoseconds = 0;
}

namespace detail {

BlockCounter::BlockCounter(bool offCaller) : start_(nowNanoseconds()) {
    // fetch_add returns the count before this thread, so the + 1 includes it.
    const size_t now = threadsInBlocks.fetch_add(1, std::memory_order_relaxed) + 1;
    size_t peak = peakThreadsInBlocks.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads peak, so the loop ends once the stored peak is at
    // least `now`, whoever stored it.
    while (now > peak && !peakThreadsInBlocks.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
    if (offCaller) blocksOffCallerThread.fetch_add(1, std::memory_order_relaxed);
}

BlockCounter::~BlockCounter() {
    threadsInBlocks.fetch_sub(1, std::memory_order_relaxed);
    // Summed over all threads, so it can exceed the wall time of the loop.
    busyNanoseconds.fetch_add(nowNanoseconds() - start_, std::memory_order_relaxed);
}

SplitLoopCounter::SplitLoopCounter() : start_(nowNanoseconds()) { splitLoops.fetch_add(1, std::memory_order_relaxed); }

SplitLoopCounter::~SplitLoopCounter() {
    splitNanoseconds.fetch_add(nowNanoseconds() - start_, std::memory_order_relaxed);
}

const void* callerThreadToken() { return &threadMarker; }
// True only on the thread that made the token, since each thread has its own marker.
bool isOnCallerThread(const void* callerToken) { return callerToken == &threadMarker; }

void runStages(const SplitStage* stages, size_t count) {
    const size_t budget = threadBudget();
    const SplitStage& last = stages[count - 1];
    // For example, a last stage of 100 indices with a grain of 64 has fewer than 128 indices and
    // takes this path.
    if (budget <= 1 || last.count < 2 * last.grain) {
        for (size_t s = 0; s + 1 < count; ++s) parallelRange(stages[s].count, stages[s].grain, stages[s]);
        // The last stage runs as a single call over its whole range on this thread.
        if (last.count > 0) last(int64_t(0), last.count);
        return;
    }
    constexpr size_t mostStages = 3;
    // The piece counters and done counts below are arrays of three.
    if (count > mostStages) throw std::logic_error("too many stages for one split loop");
    const void* caller = callerThreadToken();
    SplitLoopCounter splitLoop;
    std::optional<platform::PieceCounter> pieces[mostStages];
    std::atomic<int64_t> done[mostStages] = {};
    for (size_t s = 0; s < count; ++s)
        pieces[s].emplace(0, static_cast<size_t>(stages[s].count), static_cast<size_t>(stages[s].grain), budget);
    std::atomic<bool> failed{false};
    // Runs one block of a stage, counted as done even when it throws.
    const auto runBlock = [&](size_t s, size_t from, size_t to) {
        struct Count {
            std::atomic<int64_t>& done;
            int64_t indices;
            // The release pairs with the acquire in stageDone, so a thread starting the next stage
            // sees everything this block wrote.
            ~Count() { done.fetch_add(indices, std::memory_order_release); }
        } counted{done[s], static_cast<int64_t>(to - from)};
        // After a failure, blocks are skipped but still counted, so threads waiting on this stage
        // are let go.
        if (failed.load(std::memory_order_relaxed)) return;
        BlockCounter counter(!isOnCallerThread(caller));
        try {
            stages[s](static_cast<int64_t>(from), static_cast<int64_t>(to));
        } catch (...) {
            failed.store(true, std::memory_order_relaxed);
            throw;
        }
    };
    // Each thread taking part runs this once.
    platform::parallelForWithin(budget, size_t(0), budget, 1, [&](size_t, size_t) {
        // Loops called from inside a block stay on this thread, because the budget's threads are
        // all taking part here already.
        ThreadBudgetScope oneThread(1);
        size_t from = 0, to = 0;
        for (size_t s = 0; s < count; ++s) {
            if (s > 0) {
                // A stage's last blocks are short: a thread still busy with
                // one well past that has lost its processor, and gets it back
                // sooner when the waiting ones yield theirs.
                const auto stageDone = [&] {
                    // A stage is complete when the indices counted as done equal its count, or
                    // once any block has thrown.
                    return done[s - 1].load(std::memory_order_acquire) == stages[s - 1].count ||
                           failed.load(std::memory_order_relaxed);
                };
                // Spins for up to 50 microseconds, then yields the processor between checks.
                if (!platform::detail::spinUntil(stageDone, std::chrono::microseconds(50)))
                    while (!stageDone()) std::this_thread::yield();
            }
            while (pieces[s]->take(from, to)) runBlock(s, from, to);
        }
    });
}

}  // namespace detail

}  // namespace onnxgraph
