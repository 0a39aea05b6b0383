#pragma once

// How many threads a prediction may keep busy, and the loop helper kernels
// split their work with. A run sets its budget on the calling thread for its
// duration; blocks that run on pool workers see a budget of one, so a loop
// inside a block never spreads further.

#include "Platform/Concurrency/ParallelFor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace onnxgraph {

// The calling thread's budget (1 outside a run).
size_t threadBudget();

class ThreadBudgetScope {
public:
    explicit ThreadBudgetScope(size_t threads);  // below 1 counts as 1
    ~ThreadBudgetScope();
    ThreadBudgetScope(const ThreadBudgetScope&) = delete;
    ThreadBudgetScope& operator=(const ThreadBudgetScope&) = delete;

private:
    size_t previous_;
};

// What the split loops of the interpreter did, for tests that check the budget
// and benchmarks that count hand-offs: the most threads ever inside their
// blocks at once, how many blocks ran on a thread other than the one that
// started their loop, how many loops were split over threads (each ends in a
// join), the time their starting threads spent inside them and the time
// every thread spent running their blocks. Loops that run inline are not
// counted.
struct ParallelActivity {
    size_t peakThreads = 0;
    size_t blocksOffCaller = 0;
    size_t splitLoops = 0;
    uint64_t splitNanoseconds = 0;
    uint64_t busyNanoseconds = 0;
};
ParallelActivity parallelActivity();
void resetParallelActivity();

namespace detail {
class BlockCounter {
public:
    explicit BlockCounter(bool offCaller);
    ~BlockCounter();

private:
    uint64_t start_;
};
// Counts a split loop and the time its starting thread spends in it.
class SplitLoopCounter {
public:
    SplitLoopCounter();
    ~SplitLoopCounter();

private:
    uint64_t start_;
};
bool isOnCallerThread(const void* callerToken);
const void* callerThreadToken();
}  // namespace detail

// Calls body(first, last) over [0, count), split into blocks of at least
// `grain` indices that at most threadBudget() threads take in turn; inline
// when one block would do. Each block runs with a budget of one thread.
template <class Body>
void parallelRange(int64_t count, int64_t grain, Body&& body) {
    if (count <= 0) return;
    const size_t budget = threadBudget();
    if (grain < 1) grain = 1;
    if (budget <= 1 || count < 2 * grain) {
        body(int64_t(0), count);
        return;
    }
    const void* caller = detail::callerThreadToken();
    detail::SplitLoopCounter splitLoop;
    platform::parallelForWithin(budget, size_t(0), static_cast<size_t>(count), static_cast<size_t>(grain),
                                [&](size_t first, size_t last) {
                                    detail::BlockCounter counter(!detail::isOnCallerThread(caller));
                                    ThreadBudgetScope oneThread(1);
                                    body(static_cast<int64_t>(first), static_cast<int64_t>(last));
                                });
}

}  // namespace onnxgraph
