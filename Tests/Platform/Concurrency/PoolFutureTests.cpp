#include "Platform/Concurrency/PoolCall.h"
#include "Platform/Concurrency/TaskPool.h"

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

TEST(PoolFuture, GivesTheResultOrTheErrorAndNeverStarvesItsPool) {
    platform::TaskPool pool(1);
    EXPECT_EQ(platform::PoolFuture<int>::start([] { return 41 + 1; }, pool).get(), 42);
    auto failing = platform::PoolFuture<int>::start([]() -> int { throw std::invalid_argument("bad"); }, pool);
    EXPECT_THROW(failing.get(), std::invalid_argument);

    // The pool's only worker waits for work queued behind itself: the wait
    // runs it.
    auto outer = platform::PoolFuture<int>::start(
        [&pool] {
            auto inner = platform::PoolFuture<int>::start([] { return 7; }, pool);
            return inner.get() + 1;
        },
        pool);
    EXPECT_EQ(outer.get(), 8);
}

// A waiter that finds the work already running on a worker gets its result or
// error whether the work ends while the waiter still spins or only after it
// has gone to sleep.
TEST(PoolFuture, WaitingOnRunningWorkGivesItsResultOrErrorShortOrLong) {
    platform::TaskPool pool(1);
    for (const auto running : {std::chrono::milliseconds(0), std::chrono::milliseconds(30)}) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(testing::Message() << running.count() << " ms, fails " << fails);
            std::promise<void> started;
            auto future = platform::PoolFuture<std::string>::start(
                [&started, running, fails] {
                    started.set_value();
                    std::this_thread::sleep_for(running);
                    if (fails) throw std::invalid_argument("bad");
                    return std::string(100, 'x');  // longer than fits in the string itself
                },
                pool);
            started.get_future().wait();
            if (fails)
                EXPECT_THROW(future.get(), std::invalid_argument);
            else
                EXPECT_EQ(future.get(), std::string(100, 'x'));
        }
    }
}

// Posts from several threads while the workers spin between jobs, half of
// them futures their posters run themselves: every plain job still runs, so
// no post skipped a wake-up that a job needed.
TEST(PoolFuture, PostsBesideWorkRunByItsWaitersLoseNoJob) {
    platform::TaskPool pool(2);
    constexpr int perThread = 2000;
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                if (i % 2) {
                    pool.post([&](std::stop_token) { ran.fetch_add(1); });
                    continue;
                }
                EXPECT_EQ(platform::PoolFuture<int>::start([i, t] { return i + t; }, pool).get(), i + t);
            }
        });
    for (auto& poster : posters) poster.join();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ran.load() < 3 * perThread / 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ran.load(), 3 * perThread / 2);
}
