#include "Lorvane/RunBlocking.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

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
    // The pump checks at least every 20 ms; the finished operation wakes it at
    // once. Waiting for the next check would leave about half of the runs 10 ms
    // or more behind; a busy machine may delay one or two.
    int late = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::chrono::steady_clock::time_point finished;
        const std::string value = runBlocking<std::string>([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            finished = std::chrono::steady_clock::now();
            return std::string("done");
        });
        EXPECT_EQ(value, "done");
        if (std::chrono::steady_clock::now() - finished >= std::chrono::milliseconds(10)) ++late;
    }
    EXPECT_LE(late, 2);
}

TEST(RunBlocking, AnExceptionOfTheOperationReachesTheCaller) {
    EXPECT_THROW(runBlocking<int>([]() -> int { throw std::runtime_error("failed"); }), std::runtime_error);
}

}  // namespace
}  // namespace lorvane
