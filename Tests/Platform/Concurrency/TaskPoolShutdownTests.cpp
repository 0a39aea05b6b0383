#include "Platform/Concurrency/PoolCall.h"
#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Platform/Log/Diagnostics.h"
#include "Support/FreshProcess.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Holds a pool job until its pool starts shutting down.
void waitForShutdown(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
}

}  // namespace

// A job posted once the pool has begun shutting down (here by a running job,
// while the destructor waits for it) never runs there: the post says so to
// its caller and in the diagnostics, and what the job owns goes at once. A
// future's work, which nothing else would start, runs on the caller's thread.
TEST(TaskPoolShutdown, APostWhileThePoolShutsDownIsRefusedAndSaysSo) {
    std::vector<std::string> reports;
    std::mutex reportsMutex;
    setDiagnosticHandler([&](const std::string& message) {
        std::lock_guard lock(reportsMutex);
        reports.push_back(message);
    });
    std::atomic<bool> ran{false};
    std::optional<bool> accepted;
    auto owned = std::make_shared<int>(0);
    std::weak_ptr<int> ownedByTheLateJob = owned;
    bool ownedGoneWhenRefused = false;
    std::thread::id worker;
    PoolFuture<bool> futureRanHere;
    {
        TaskPool pool(1);
        std::promise<void> started;
        pool.post([&, owned = std::move(owned)](std::stop_token stop) mutable {
            worker = std::this_thread::get_id();
            started.set_value();
            waitForShutdown(stop);
            accepted = pool.post([&ran, owned = std::move(owned)](std::stop_token) { ran = true; });
            ownedGoneWhenRefused = ownedByTheLateJob.expired();
            futureRanHere = PoolFuture<bool>::start([&] { return std::this_thread::get_id() == worker; }, pool);
        });
        started.get_future().wait();
    }
    setDiagnosticHandler({});
    ASSERT_TRUE(accepted.has_value());
    EXPECT_FALSE(*accepted);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(ownedGoneWhenRefused);
    const std::string refusal = "task pool: a job posted while the pool shuts down was not run";
    EXPECT_EQ(reports, (std::vector<std::string>{refusal, refusal}));
    ASSERT_TRUE(futureRanHere.valid());
    EXPECT_TRUE(futureRanHere.get());
}

// An executor destroyed on its own thread hands its thread to the shared pool
// to be joined; when the pool is already shutting down (the program is
// ending), the thread is let go instead of joining itself, which would end
// the process with an abort.
TEST(TaskPoolShutdown, AnExecutorDestroyedOnItsOwnThreadAsTheProgramEndsLetsItsThreadGo) {
    lorvane::testing::runInFreshProcess([] {
        auto* executor = new SerialExecutor("closing");
        std::promise<void> started;
        TaskPool::shared().post([executor, &started](std::stop_token stop) {
            started.set_value();
            waitForShutdown(stop);
            std::promise<void> gone;
            executor->post([executor, &gone] {
                delete executor;
                gone.set_value();
            });
            gone.get_future().wait();
        });
        started.get_future().wait();
        // The fresh process now exits, and the shared pool shuts down with it.
    });
}
