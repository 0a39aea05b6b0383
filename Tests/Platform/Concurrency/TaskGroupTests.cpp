#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/PoolCall.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Support/SanitizerBuild.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Tracks how many children run at once and the most seen.
struct ConcurrencyMeter {
    std::atomic<int> running{0};
    std::atomic<int> maximum{0};

    void enter() {
        const int now = running.fetch_add(1) + 1;
        int seen = maximum.load();
        while (now > seen && !maximum.compare_exchange_weak(seen, now)) {}
    }
    void leave() { running.fetch_sub(1); }
};

// Polls the token like long work does; returns when a stop is requested.
void runUntilStopped(std::stop_token stop) {
    const auto deadline = Clock::now() + 20s;
    while (!stop.stop_requested() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

// User and system time of the whole process so far.
std::chrono::microseconds processCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto time = [](const timeval& value) {
        return std::chrono::seconds(value.tv_sec) + std::chrono::microseconds(value.tv_usec);
    };
    return time(usage.ru_utime) + time(usage.ru_stime);
}

}  // namespace

TEST(TaskGroup, RunsEveryChildOnceWithinThePoolAndTheGroupLimit) {
    struct Case {
        std::size_t limit;
        int allowed;
    };
    for (const Case& c : {Case{0, 4}, Case{2, 2}}) {
        SCOPED_TRACE(c.limit);
        TaskPool pool(4);
        ConcurrencyMeter meter;
        std::vector<std::atomic<int>> runs(100);
        TaskGroup group({.concurrencyLimit = c.limit, .pool = &pool});
        for (int i = 0; i < 100; ++i)
            group.spawn([&, i](std::stop_token) {
                meter.enter();
                runs[i].fetch_add(1);
                std::this_thread::sleep_for(1ms);
                meter.leave();
            });
        group.wait();
        for (int i = 0; i < 100; ++i) EXPECT_EQ(runs[i].load(), 1) << "child " << i;
        EXPECT_LE(meter.maximum.load(), c.allowed);
        EXPECT_GE(meter.maximum.load(), 2);
    }
}

TEST(TaskGroup, TheFirstFailureStopsTheOthersAndReachesTheWaiter) {
    TaskPool pool(4);
    TaskGroup group({.pool = &pool});
    std::atomic<Clock::rep> failedAt{0};
    std::atomic<Clock::rep> longChildEndedAt{0};
    std::vector<std::atomic<int>> starts(50);
    std::vector<std::atomic<int>> ends(50);
    group.spawn([&](std::stop_token stop) {
        runUntilStopped(stop);
        longChildEndedAt = Clock::now().time_since_epoch().count();
    });
    group.spawn([&](std::stop_token) {
        std::this_thread::sleep_for(20ms);
        failedAt = Clock::now().time_since_epoch().count();
        throw std::runtime_error("decoding failed");
    });
    for (int i = 0; i < 50; ++i)
        group.spawn([&, i](std::stop_token stop) {
            starts[i].fetch_add(1);
            for (int step = 0; step < 10 && !stop.stop_requested(); ++step) std::this_thread::sleep_for(1ms);
            ends[i].fetch_add(1);
        });

    try {
        group.wait();
        FAIL() << "wait() returned normally";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "decoding failed");
    }
    ASSERT_NE(longChildEndedAt.load(), 0);
    // Left alone the long child runs for 20 s; stopped, it ends within a few
    // milliseconds on a quiet machine. The bound leaves room for a loaded one
    // (a full parallel test run has been seen to take 230 ms).
    const auto lag = Clock::duration(longChildEndedAt.load() - failedAt.load());
    EXPECT_LT(lag, 2s);
    for (int i = 0; i < 50; ++i) {
        EXPECT_LE(starts[i].load(), 1) << "child " << i;
        EXPECT_EQ(ends[i].load(), starts[i].load()) << "child " << i << " still running after wait()";
    }
    EXPECT_TRUE(group.isCancelled());
}

// The waiter that catches the failure holds its last reference: a group
// (kept alive by a pool worker that is still letting go of it) that held on
// to it would destroy it on that worker, after the waiter read it with
// nothing ordering the two.
TEST(TaskGroup, TheFailureIsHandedToTheWaiterAndNotKept) {
    struct Tracked : std::runtime_error {
        std::atomic<bool>* destroyed;
        explicit Tracked(std::atomic<bool>* flag) : std::runtime_error("tracked"), destroyed(flag) {}
        ~Tracked() override { destroyed->store(true); }
    };
    std::atomic<bool> destroyed{false};
    TaskGroup group;
    group.spawn([&](std::stop_token) { throw Tracked(&destroyed); });
    try {
        group.wait();
        FAIL() << "wait() returned normally";
    } catch (const Tracked&) {
        EXPECT_FALSE(destroyed.load());
    }
    EXPECT_TRUE(destroyed.load()) << "the group still holds the exception it rethrew";
    EXPECT_THROW(group.wait(), CancellationError);
}

TEST(TaskGroup, CancellingStopsCooperativeChildrenAndReportsCancellation) {
    enum class Stop { cancel, callerToken };
    for (Stop how : {Stop::cancel, Stop::callerToken}) {
        SCOPED_TRACE(static_cast<int>(how));
        std::latch started(2);
        TaskPool pool(2);
        std::stop_source caller;
        TaskGroup group({.stopToken = caller.get_token(), .pool = &pool});
        std::atomic<int> ended{0};
        for (int i = 0; i < 2; ++i)
            group.spawn([&](std::stop_token stop) {
                started.count_down();
                runUntilStopped(stop);
                ended.fetch_add(1);
            });
        started.wait();
        const auto stoppedAt = Clock::now();
        if (how == Stop::cancel)
            group.cancel();
        else
            caller.request_stop();
        EXPECT_THROW(group.wait(), CancellationError);
        EXPECT_LT(Clock::now() - stoppedAt, 5s);
        EXPECT_EQ(ended.load(), 2);

        bool ranAfterCancel = false;
        group.spawn([&](std::stop_token) { ranAfterCancel = true; });
        EXPECT_THROW(group.wait(), CancellationError);
        EXPECT_FALSE(ranAfterCancel);
    }
}

TEST(TaskGroup, ACallerTokenStoppedBeforehandCancelsTheGroupAtOnce) {
    TaskPool pool(1);
    std::stop_source caller;
    caller.request_stop();
    TaskGroup group({.stopToken = caller.get_token(), .pool = &pool});
    bool ran = false;
    group.spawn([&](std::stop_token) { ran = true; });
    EXPECT_THROW(group.wait(), CancellationError);
    EXPECT_FALSE(ran);
}

TEST(TaskGroup, DestroyingAGroupWaitsForChildrenUsingABorrowedBuffer) {
    TaskPool pool(4);
    std::atomic<int> ended{0};
    {
        std::latch started(4);
        auto buffer = std::make_unique<std::vector<int>>(4096, 0);
        TaskGroup group({.pool = &pool});
        for (int child = 0; child < 4; ++child)
            group.spawn([&, child](std::stop_token stop) {
                started.count_down();
                while (!stop.stop_requested())
                    for (std::size_t i = child; i < buffer->size(); i += 4) (*buffer)[i] += 1;
                // Keeps touching the buffer after the stop, as cleanup would.
                std::this_thread::sleep_for(20ms);
                for (std::size_t i = child; i < buffer->size(); i += 4) (*buffer)[i] = -1;
                ended.fetch_add(1);
            });
        started.wait();
        // The group goes first (declared last), then the buffer.
    }
    EXPECT_EQ(ended.load(), 4);
}

TEST(TaskGroup, AWaiterInsideABusyPoolRunsItsOwnChildren) {
    for (std::size_t workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        std::promise<std::vector<std::thread::id>> result;
        std::latch release(1);
        std::latch othersHeld(static_cast<std::ptrdiff_t>(workers - 1));
        TaskPool pool(workers);
        for (std::size_t i = 0; i + 1 < workers; ++i)
            pool.post([&](std::stop_token) {
                othersHeld.count_down();
                release.wait();
            });
        othersHeld.wait();

        pool.post([&](std::stop_token) {
            std::vector<std::thread::id> threads(10);
            TaskGroup group({.pool = &pool});
            for (int i = 0; i < 10; ++i)
                group.spawn([&threads, i](std::stop_token) { threads[i] = std::this_thread::get_id(); });
            group.wait();
            threads.push_back(std::this_thread::get_id());
            result.set_value(threads);
        });
        auto future = result.get_future();
        const bool finished = future.wait_for(10s) == std::future_status::ready;
        release.count_down();
        ASSERT_TRUE(finished) << "the group never completed";
        const std::vector<std::thread::id> threads = future.get();
        for (int i = 0; i < 10; ++i) EXPECT_EQ(threads[i], threads.back()) << "child " << i;
    }
}

// A waiter that runs the group's only child itself while the drainer posted
// for it is still queued; the drainer then starts and finds nothing to do.
// From then on, while the child runs, the pool gets no further job.
TEST(TaskGroup, AGroupWhoseChildrenAllRunPostsNothingMore) {
    for (std::size_t limit : {1u, 0u}) {
        SCOPED_TRACE(limit);
        TaskPool pool(2);
        std::latch workersHeld(2);
        std::latch releaseWorkers(1);
        for (int i = 0; i < 2; ++i)
            pool.post([&](std::stop_token) {
                workersHeld.count_down();
                releaseWorkers.wait();
            });
        workersHeld.wait();

        std::latch childStarted(1);
        std::latch releaseChild(1);
        TaskGroup group({.concurrencyLimit = limit, .pool = &pool});
        group.spawn([&](std::stop_token) {
            childStarted.count_down();
            releaseChild.wait();
        });
        std::thread waiter([&] { group.wait(); });
        childStarted.wait();
        const std::uint64_t postedWithTheChild = pool.postedJobCount();
        releaseWorkers.count_down();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(pool.postedJobCount(), postedWithTheChild);
        releaseChild.count_down();
        waiter.join();
    }
}

// A waiter that spun through the work's two seconds would use about as much
// processor time; one that sleeps uses next to none. Under a sanitizer the
// pool's workers, started just before the measure, still run the runtime's
// set-up of each new thread inside it (150-330 ms in all under
// ThreadSanitizer), so there the bound is half the sleep.
TEST(TaskGroup, WaitingOnPoolWorkThatSleepsCostsNoProcessorTime) {
    constexpr auto sleep = 2s;
    constexpr std::chrono::microseconds bound = lorvane::testing::sanitizerBuild ? sleep / 2 : 100ms;
    (void)TaskPool::shared();  // its workers are started before the measurement
    const auto before = processCpuTime();
    const int result = awaitOnPool([&] {
        std::this_thread::sleep_for(sleep);
        return 7;
    });
    const auto used = processCpuTime() - before;
    EXPECT_EQ(result, 7);
    EXPECT_LT(used, bound) << "the wait used " << used.count() << " µs of processor time";
}

TEST(TaskPool, QueuesWorkBeyondItsWorkersAndDropsNothing) {
    std::atomic<int> ran{0};
    {
        std::promise<void> allDone;
        TaskPool pool(2);
        for (int i = 0; i < 1000; ++i)
            pool.post([&](std::stop_token) {
                if (ran.fetch_add(1) + 1 == 1000) allDone.set_value();
            });
        ASSERT_EQ(allDone.get_future().wait_for(10s), std::future_status::ready);
    }
    EXPECT_EQ(ran.load(), 1000);
}

TEST(TaskPool, ShuttingDownStopsRunningWorkAndDiscardsQueuedWork) {
    std::atomic<bool> runningSawStop{false};
    std::atomic<bool> queuedRan{false};
    {
        std::latch started(1);
        TaskPool pool(1);
        pool.post([&](std::stop_token stop) {
            started.count_down();
            runUntilStopped(stop);
            runningSawStop = stop.stop_requested();
        });
        pool.post([&](std::stop_token) { queuedRan = true; });
        started.wait();
    }
    EXPECT_TRUE(runningSawStop);
    EXPECT_FALSE(queuedRan);
}
