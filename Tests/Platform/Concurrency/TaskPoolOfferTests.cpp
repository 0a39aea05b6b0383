#include "Platform/Concurrency/ParallelFor.h"
#include "Platform/Concurrency/TaskPool.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Work that counts the workers joining it and holds each of them until let go.
struct Gate final : TaskPool::Joinable {
    std::atomic<int> joined{0};
    std::atomic<bool> letGo{false};
    void join() override {
        joined.fetch_add(1);
        while (!letGo.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
};

bool waitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

// Idle workers, awake or asleep, take the places of an offer and no more;
// the work outlives its withdrawal while a worker is still inside it, and
// places no one took come back.
TEST(TaskPoolOffers, WorkersTakeThePlacesAndTheWorkStaysUntilTheLastLeaves) {
    TaskPool pool(4);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every worker asleep
    auto gate = std::make_shared<Gate>();
    std::weak_ptr<Gate> watch = gate;
    const int offer = pool.offer(gate, 3);
    ASSERT_GE(offer, 0);
    ASSERT_TRUE(waitFor([&] { return gate->joined.load() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(gate->joined.load(), 3) << "a fourth worker took a place that was never offered";
    EXPECT_EQ(pool.withdraw(offer), 0u);
    gate->letGo = true;
    gate.reset();
    EXPECT_TRUE(waitFor([&] { return watch.expired(); }));
    EXPECT_EQ(pool.postedJobCount(), 0u);

    // With every worker busy, the places stay open until withdrawn.
    auto busy = std::make_shared<Gate>();
    const int holding = pool.offer(busy, 4);
    ASSERT_TRUE(waitFor([&] { return busy->joined.load() == 4; }));
    auto late = std::make_shared<Gate>();
    const int unused = pool.offer(late, 2);
    ASSERT_GE(unused, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(pool.withdraw(unused), 2u);
    busy->letGo = true;
    EXPECT_EQ(pool.withdraw(holding), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(late->joined.load(), 0);
}

// The board holds a fixed number of offers; past that an offer is refused
// (the caller posts instead), and a closed slot serves again.
TEST(TaskPoolOffers, AFullBoardRefusesAndAClosedSlotServesAgain) {
    TaskPool pool(1);
    auto blocker = std::make_shared<Gate>();
    const int held = pool.offer(blocker, 1);
    ASSERT_TRUE(waitFor([&] { return blocker->joined.load() == 1; }));
    std::vector<int> offers{held};
    auto idle = std::make_shared<Gate>();
    for (int number = pool.offer(idle, 1); number >= 0; number = pool.offer(idle, 1)) offers.push_back(number);
    EXPECT_GE(offers.size(), 8u);
    EXPECT_LT(pool.offer(idle, 1), 0);
    EXPECT_EQ(pool.withdraw(offers.back()), 1u);
    offers.back() = pool.offer(idle, 1);
    EXPECT_GE(offers.back(), 0);
    for (size_t i = 1; i < offers.size(); ++i) EXPECT_EQ(pool.withdraw(offers[i]), 1u);
    blocker->letGo = true;
    EXPECT_EQ(pool.withdraw(held), 0u);
    EXPECT_EQ(idle->joined.load(), 0);
}

// A parallel loop's helpers come from the offers, not the queue, whether the
// workers are awake or have gone to sleep; loops run from several threads at
// once each get their own.
TEST(TaskPoolOffers, ParallelLoopsHandOutWorkWithoutTheQueue) {
    TaskPool pool(4);
    auto loop = [&pool] {
        std::atomic<int> blocksOffCaller{0};
        std::atomic<std::size_t> covered{0};
        const auto caller = std::this_thread::get_id();
        parallelFor(pool, 0, 4096, 16, [&](std::size_t first, std::size_t last) {
            if (std::this_thread::get_id() != caller) blocksOffCaller.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            covered.fetch_add(last - first);
        });
        EXPECT_EQ(covered.load(), 4096u);
        return blocksOffCaller.load();
    };
    EXPECT_GT(loop(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(loop(), 0);
    std::vector<std::future<int>> together;
    for (int i = 0; i < 3; ++i) together.push_back(std::async(std::launch::async, loop));
    for (auto& one : together) one.get();
    EXPECT_EQ(pool.postedJobCount(), 0u);
}
