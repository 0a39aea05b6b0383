#include "Platform/Concurrency/PoolCall.h"
#include "Platform/Concurrency/TaskPool.h"

#include <stdexcept>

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
