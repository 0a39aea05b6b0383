/*
 * Tests runBlocking. It runs an operation on another thread while the calling thread serves the
 * work that operation posts with onMainQueue. The tests check the result, which threads run what,
 * a prompt return once the operation ends, and that exceptions propagate.
 */
#include "Lorvane/Program/RunBlocking.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// Each onMainQueue call waits for the main thread's answer: first is 20, and second is 20 + 22 =
// 42.
TEST(RunBlocking, TheMainThreadServesTheOperationsPostsWhileItWaits) {
    const std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id operationThread;
    std::vector<std::thread::id> postedThreads;
    const int value = runBlocking<int>([&] {
        operationThread = std::this_thread::get_id();
        const int first = onMainQueue<int>([&] {
            postedThreads.push_back(std::this_thread::get_id());
            return 20;
        });
        const int second = onMainQueue<int>([&] {
            postedThreads.push_back(std::this_thread::get_id());
            return first + 22;
        });
        return second;
    });
    EXPECT_EQ(value, 42);
    EXPECT_NE(operationThread, mainThread);
    EXPECT_EQ(postedThreads, (std::vector<std::thread::id>{mainThread, mainThread}));
}

TEST(RunBlocking, ReturnsAsSoonAsTheOperationFinishes) {
    // Without the test main's idle check, only the finished operation's own
    // wake-up can end the wait; a busy machine delays it by milliseconds,
    // never by tens of seconds.
    platform::RunLoopMainQueue& queue = platform::defaultRunLoopMainQueue();
    // Idle checks are off, so only the operation's own wake-up can end the wait; they are set back
    // to 20 ms afterwards.
    queue.setIdleCheckInterval(std::nullopt);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto started = std::chrono::steady_clock::now();
        const std::string value = runBlocking<std::string>([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            return std::string("done");
        });
        EXPECT_EQ(value, "done");
        // A bound wide enough that only a missed wake-up could exceed it.
        ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    }
    queue.setIdleCheckInterval(std::chrono::milliseconds(20));  // the test main's
}

// The operation's exception is rethrown to runBlocking's caller.
TEST(RunBlocking, AnExceptionOfTheOperationReachesTheCaller) {
    EXPECT_THROW(runBlocking<int>([]() -> int { throw std::runtime_error("failed"); }), std::runtime_error);
}

}  // namespace
}  // namespace lorvane
