#include "Platform/ONNX/Detail/ThreadBudget.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace onnxgraph {

namespace {
thread_local size_t currentBudget = 1;
thread_local char threadMarker;  // its address tells threads apart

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
    const size_t now = threadsInBlocks.fetch_add(1, std::memory_order_relaxed) + 1;
    size_t peak = peakThreadsInBlocks.load(std::memory_order_relaxed);
    while (now > peak && !peakThreadsInBlocks.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
    if (offCaller) blocksOffCallerThread.fetch_add(1, std::memory_order_relaxed);
}

BlockCounter::~BlockCounter() {
    threadsInBlocks.fetch_sub(1, std::memory_order_relaxed);
    busyNanoseconds.fetch_add(nowNanoseconds() - start_, std::memory_order_relaxed);
}

SplitLoopCounter::SplitLoopCounter() : start_(nowNanoseconds()) { splitLoops.fetch_add(1, std::memory_order_relaxed); }

SplitLoopCounter::~SplitLoopCounter() {
    splitNanoseconds.fetch_add(nowNanoseconds() - start_, std::memory_order_relaxed);
}

const void* callerThreadToken() { return &threadMarker; }
bool isOnCallerThread(const void* callerToken) { return callerToken == &threadMarker; }

}  // namespace detail

}  // namespace onnxgraph
