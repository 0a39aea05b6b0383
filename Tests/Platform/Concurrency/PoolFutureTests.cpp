#include "Platform/Concurrency/PoolCall.h"
#include "Platform/Concurrency/TaskPool.h"

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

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
