#include "Platform/Concurrency/TimerQueue.h"
#include "Platform/Log/Diagnostics.h"
#include "Support/Eventually.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace platform;
using lorvane::testing::eventually;

namespace {

// The names of the calls that ran, in order.
struct Ran {
    std::mutex mutex;
    std::vector<std::string> names;

    TimerQueue::Call call(std::string name) {
        return [this, name = std::move(name)] {
            std::lock_guard lock(mutex);
            names.push_back(name);
        };
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return names;
    }
};

}  // namespace

// Calls run by their time, those due together in the order they were
// scheduled; a cancelled one never runs, and cancelling one that ran changes
// nothing. A call made due before the one the thread waits for runs first.
TEST(TimerQueue, RunsCallsByTimeAndScheduleOrderAndDropsCancelledOnes) {
    TimerQueue queue;
    Ran ran;
    const auto late = queue.schedule(0.4, ran.call("late"));
    queue.schedule(0.25, ran.call("middle"));
    queue.cancel(queue.schedule(0.2, ran.call("cancelled")));
    queue.schedule(0.1, ran.call("early"));
    for (const char* name : {"now 1", "now 2", "now 3"}) queue.schedule(0, ran.call(name));
    queue.schedule(-5, ran.call("now 4"));  // a time already past is now
    ASSERT_TRUE(eventually([&] { return ran.all().size() == 7; }));
    EXPECT_EQ(ran.all(), (std::vector<std::string>{"now 1", "now 2", "now 3", "now 4", "early", "middle", "late"}));
    queue.cancel(late);
    const auto never = queue.schedule(1e300, ran.call("never"));  // beyond the clock
    queue.schedule(0, ran.call("after"));
    ASSERT_TRUE(eventually([&] { return ran.all().size() == 8; }));
    EXPECT_EQ(ran.all().back(), "after");
    queue.cancel(never);
}

// A call may cancel itself (it has started: nothing happens) and others, and
// schedule more; one that throws is reported and the queue goes on.
TEST(TimerQueue, CallsMayCancelAndScheduleAndAFailureIsReported) {
    std::mutex reportsMutex;
    std::vector<std::string> reports;
    setDiagnosticHandler([&](const std::string& message) {
        std::lock_guard lock(reportsMutex);
        reports.push_back(message);
    });
    TimerQueue queue;
    Ran ran;
    std::optional<TimerQueue::Ticket> self;
    std::mutex ticketMutex;
    const auto victim = queue.schedule(0.2, ran.call("victim"));
    {
        std::lock_guard lock(ticketMutex);
        self = queue.schedule(0.05, [&] {
            std::lock_guard inner(ticketMutex);
            queue.cancel(*self);
            queue.cancel(victim);
            queue.schedule(0, ran.call("scheduled from a call"));
        });
    }
    queue.schedule(0.1, [] { throw std::runtime_error("broken call"); });
    queue.schedule(0.3, ran.call("after the failure"));
    ASSERT_TRUE(eventually([&] { return ran.all().size() == 2; }));
    EXPECT_EQ(ran.all(), (std::vector<std::string>{"scheduled from a call", "after the failure"}));
    setDiagnosticHandler({});
    EXPECT_EQ(reports, (std::vector<std::string>{"timer queue: a call failed: broken call"}));
}

// Destroying the queue drops what has not started (without waiting for its
// time, and releasing what it holds) and waits for the call that is running.
TEST(TimerQueue, DestructionDropsPendingCallsAndWaitsForTheRunningOne) {
    auto held = std::make_shared<int>(0);
    std::atomic<bool> started = false;
    std::atomic<bool> finished = false;
    std::atomic<bool> pendingRan = false;
    auto queue = std::make_unique<TimerQueue>();
    queue->schedule(0, [&] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
    });
    queue->schedule(3600, [&, held] { pendingRan = true; });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    const auto destroyed = std::chrono::steady_clock::now();
    queue.reset();
    EXPECT_TRUE(finished);
    EXPECT_LT(std::chrono::steady_clock::now() - destroyed, std::chrono::seconds(5));
    EXPECT_FALSE(pendingRan);
    EXPECT_EQ(held.use_count(), 1);
}
