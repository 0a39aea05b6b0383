#pragma once

// How many threads a prediction may keep busy, and the loop helper kernels
// split their work with. A run sets its budget on the calling thread for its
// duration; blocks that run on pool workers see a budget of one, so a loop
// inside a block never spreads further.

#include "Platform/Concurrency/Detail/RelaxProcessor.h"
#include "Platform/Concurrency/ParallelFor.h"
#include "Platform/Concurrency/PieceCounter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <type_traits>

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

namespace detail {
// A stage of parallelStages, its body called through a plain function.
struct SplitStage {
    int64_t count = 0, grain = 1;
    void* body = nullptr;
    void (*call)(void* body, int64_t first, int64_t last) = nullptr;
    void operator()(int64_t first, int64_t last) const { call(body, first, last); }
};
template <class Body>
SplitStage splitStage(int64_t count, int64_t grain, Body& body) {
    using Plain = std::remove_reference_t<Body>;
    return {std::max<int64_t>(count, 0), std::max<int64_t>(grain, 1),
            const_cast<void*>(static_cast<const void*>(&body)),
            [](void* b, int64_t first, int64_t last) { (*static_cast<Plain*>(b))(first, last); }};
}
// Runs the stages in order over the budget's threads, as parallelStages
// describes; inline, stage after stage, when the budget is one thread or
// the last stage is too small to split.
void runStages(const SplitStage* stages, size_t count);
}  // namespace detail

// Two stages of work split over at most threadBudget() threads with one
// join, for a second stage that reads everything the first wrote (a product
// and the rows its first stage copied into tiles or quantized): each thread
// takes blocks of the first stage, body first(first, last) over
// [0, firstCount) in blocks of at least `firstGrain`, until none is left,
// waits until every block of it has ended (the others' last ones, so a short
// spin), then takes blocks of the second, second(first, last) over
// [0, secondCount). The threads stay in the loop between the stages instead
// of parting at a join and being handed the next loop. Inline, one stage
// after the other, when the budget is one thread or the second stage is too
// small to split. Each block runs with a budget of one thread; after an
// exception no block starts and the caller gets it.
template <class First, class Second>
void parallelStages(int64_t firstCount, int64_t firstGrain, First&& first, int64_t secondCount, int64_t secondGrain,
                    Second&& second) {
    const detail::SplitStage stages[] = {detail::splitStage(firstCount, firstGrain, first),
                                         detail::splitStage(secondCount, secondGrain, second)};
    detail::runStages(stages, 2);
}

// The same with three stages, each seeing the ones before it whole.
template <class First, class Second, class Third>
void parallelStages(int64_t firstCount, int64_t firstGrain, First&& first, int64_t secondCount, int64_t secondGrain,
                    Second&& second, int64_t thirdCount, int64_t thirdGrain, Third&& third) {
    const detail::SplitStage stages[] = {detail::splitStage(firstCount, firstGrain, first),
                                         detail::splitStage(secondCount, secondGrain, second),
                                         detail::splitStage(thirdCount, thirdGrain, third)};
    detail::runStages(stages, 3);
}

}  // namespace onnxgraph
