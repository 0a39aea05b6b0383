#include "Lorvane/App/Model/QtMainQueue.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Support/EventWait.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

bool onGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// What ran on the main queue, in order, and whether each job ran on the GUI thread.
struct Ledger {
    std::mutex mutex;
    std::vector<int> order;
    bool allOnGuiThread = true;

    std::function<void()> job(int number) {
        return [this, number] {
            std::lock_guard lock(mutex);
            order.push_back(number);
            allOnGuiThread = allOnGuiThread && onGuiThread();
        };
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return order.size();
    }
};

TEST(QtMainQueue, JobsPostedFromOtherThreadsRunOnTheGuiThreadInEachThreadsOrder) {
    Ledger ledger;
    platform::TaskPool::shared().post([&](std::stop_token) { platform::postToMain(ledger.job(-1)); });
    constexpr int perThread = 500;
    {
        // Thread 0 posts 0, 2, 4, ...; thread 1 posts 1, 3, 5, ...
        std::vector<std::jthread> posters;
        for (int thread = 0; thread < 2; ++thread)
            posters.emplace_back([&, thread] {
                for (int index = 0; index < perThread; ++index) platform::postToMain(ledger.job(2 * index + thread));
            });
    }
    testing::processEventsPollingUntil([&] { return ledger.count() == 2 * perThread + 1; });
    EXPECT_TRUE(ledger.allOnGuiThread);
    int next[2] = {0, 1};
    for (int number : ledger.order) {
        if (number < 0) continue;
        EXPECT_EQ(number, next[number % 2]) << "a thread's jobs ran out of order";
        next[number % 2] = number + 2;
    }
}

TEST(QtMainQueue, JobsWaitingInTheDefaultQueueRunFirstInOrderWhenTheBridgeIsInstalled) {
    platform::installMainQueue(nullptr);  // the run-loop queue of a program that has no window yet
    Ledger ledger;
    for (int number = 1; number <= 3; ++number) platform::postToMain(ledger.job(number));
    const auto bridge = QtMainQueue::install();
    platform::postToMain(ledger.job(4));
    testing::processEventsPollingUntil([&] { return ledger.count() == 4; });
    // A job that reaches the default queue after the switch (its poster raced
    // the installation) still runs, before the bridge's next job.
    platform::defaultRunLoopMainQueue().post(ledger.job(5));
    platform::postToMain(ledger.job(6));
    testing::processEventsPollingUntil([&] { return ledger.count() == 6; });
    EXPECT_EQ(ledger.order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(ledger.allOnGuiThread);
    EXPECT_EQ(platform::defaultRunLoopMainQueue().pending(), 0u);
}

}  // namespace
}  // namespace lorvane
