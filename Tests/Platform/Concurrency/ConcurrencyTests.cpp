/*
 * Tests the run-loop main queue (draining, waiting with runUntil, idle wake-ups), waitForMainQueue
 * blocking and cancellation, SerialExecutor order, sync, error reporting and deletion from its own
 * job, a main queue kept usable after being replaced, Task stop requests, and observer lists that
 * skip expired observers. Several tests install a queue with installMainQueue and put back nullptr
 * at the end, so later tests start with none.
 */
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/MainQueueWait.h"
#include "Platform/Concurrency/ObserverList.h"
#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Log/Diagnostics.h"

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace platform;

TEST(MainQueue, DrainRunsJobsInOrderIncludingThoseTheyPost) {
    RunLoopMainQueue queue;
    std::vector<int> order;
    queue.post([&] {
        order.push_back(1);
        queue.post([&] { order.push_back(3); });
    });
    queue.post([&] { order.push_back(2); });
    // drain reports three jobs: the job posted from inside job 1 lands behind job 2 and still runs
    // in the same call, giving the order 1, 2, 3.
    EXPECT_EQ(queue.drain(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(MainQueue, RunUntilWaitsForJobsPostedFromOtherThreads) {
    RunLoopMainQueue queue;
    bool done = false;
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        queue.post([&] { done = true; });
    });
    // runUntil runs jobs as they arrive; the worker posts after about 30 ms and that job sets
    // done, so it returns true well before the 10 s limit.
    EXPECT_TRUE(queue.runUntil([&] { return done; }, std::chrono::seconds(10)));
    worker.join();
    // When the time runs out with the condition still false, runUntil returns false.
    EXPECT_FALSE(queue.runUntil([] { return false; }, std::chrono::milliseconds(30)));
}

namespace {

// Times the calling thread has gone to sleep of its own accord (each wake-up
// of a waiting thread is one).
long voluntarySleepsOfThisThread() {
    rusage usage{};
    // ru_nvcsw counts the voluntary context switches of the calling thread only, because of
    // RUSAGE_THREAD.
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

}  // namespace

// An idle run loop sleeps until a job comes or its time is up: over an idle
// second it looks at its condition only on entering and when its time is up.
TEST(MainQueue, AnIdleRunLoopWakesOnlyForJobs) {
    RunLoopMainQueue queue;
    int checks = 0;
    EXPECT_FALSE(queue.runUntil(
        [&] {
            ++checks;
            return false;
        },
        std::chrono::seconds(1)));
    // Three checks at most: one on entering, one when the time is up, and room for one more.
    EXPECT_LE(checks, 3);

    // Asked to, it also looks now and then by itself.
    queue.setIdleCheckInterval(std::chrono::milliseconds(20));
    checks = 0;
    EXPECT_FALSE(queue.runUntil(
        [&] {
            ++checks;
            return false;
        },
        std::chrono::milliseconds(200)));
    // A 20 ms interval over 200 ms allows about ten checks; at least five leaves room for
    // scheduling delays.
    EXPECT_GE(checks, 5);
}

// A thread waiting for its job on the main queue sleeps until the job has run
// (one wake-up over an idle second), or until it is asked to stop.
TEST(MainQueue, AThreadWaitingForItsJobSleepsUntilItRunsOrStops) {
    auto queue = std::make_shared<RunLoopMainQueue>();
    // waitForMainQueue posts to the installed queue, and nothing drains it until the test thread
    // does so a second later.
    installMainQueue(queue);
    int value = 0;
    long sleeps = -1;
    std::thread worker([&] {
        const long before = voluntarySleepsOfThisThread();
        value = waitForMainQueue([] { return 7; }, std::stop_token());
        sleeps = voluntarySleepsOfThisThread() - before;
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    queue->drain();
    worker.join();
    EXPECT_EQ(value, 7);
    // A wait that polled would sleep and wake many times over that second; five allows only a few
    // wake-ups.
    EXPECT_LE(sleeps, 5) << "the waiting thread woke by itself";

    std::stop_source stop;
    bool cancelled = false;
    std::thread stopped([&] {
        try {
            // The job has not run when the stop comes after 50 ms, so waitForMainQueue throws
            // CancellationError.
            waitForMainQueue([] { return 1; }, stop.get_token());
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
    stopped.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(queue->drain(), 1u);  // the job still runs, harmlessly
    installMainQueue(nullptr);
}

TEST(SerialExecutor, RunsJobsOneAtATimeInSubmissionOrder) {
    SerialExecutor executor("test");
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;
    std::vector<std::thread> submitters;
    std::mutex orderMutex;
    for (int i = 0; i < 200; ++i)
        executor.post([&, i] {
            // A nonzero result from fetch_add means another job was still inside, which would be
            // an overlap.
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    // sync queues behind the 200 posts and returns only after they have all run, so order is
    // complete when it is checked.
    EXPECT_EQ(executor.sync([] { return 7; }), 7);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialExecutor, SyncFromInsideRunsDirectlyAndExceptionsReachTheCaller) {
    SerialExecutor executor;
    // The inner sync is called on the executor's own thread and runs at once; queued behind the
    // outer job instead, it would wait on itself forever.
    EXPECT_EQ(executor.sync([&] { return executor.sync([] { return 5; }); }), 5);
    // submit hands back a future whose get rethrows the job's exception.
    auto failing = executor.submit([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(SerialExecutor, AJobThatThrowsIsReportedAndTheNextOneStillRuns) {
    std::vector<std::string> reports;
    std::mutex reportsMutex;
    setDiagnosticHandler([&](const std::string& message) {
        std::lock_guard lock(reportsMutex);
        reports.push_back(message);
    });
    SerialExecutor executor("worker");
    executor.post([] { throw std::runtime_error("boom"); });
    // A sync that still returns after the throwing job shows the executor kept working; the report
    // reads "<name>: a queued job failed: <what()>".
    EXPECT_EQ(executor.sync([] { return 3; }), 3);
    // The handler is cleared before reports is read, so later diagnostics cannot write into this
    // local vector.
    setDiagnosticHandler({});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "worker: a queued job failed: boom");
}

TEST(SerialExecutor, DestroyedFromItsOwnJobFinishesTheQueueSafely) {
    // Made with new because job 2 deletes it from inside its own job.
    auto* executor = new SerialExecutor("self-destroying");
    std::promise<std::vector<int>> finished;
    std::vector<int> order;
    std::latch queued(1);
    // Everything is queued before the executor can go.
    executor->post([&] { queued.wait(); });
    executor->post([&] {
        order.push_back(1);
        delete executor;
        order.push_back(2);
    });
    executor->post([&] {
        order.push_back(3);
        finished.set_value(order);
    });
    // The first job waits on the latch, so job 3 is already queued when job 2 deletes the
    // executor.
    queued.count_down();
    auto future = finished.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The order 1, 2, 3 shows that job 2 ran on past the delete and that job 3 still ran.
    EXPECT_EQ(future.get(), (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, AReplacedQueueStaysUsableThroughAnEarlierReference) {
    auto first = std::make_shared<RunLoopMainQueue>();
    installMainQueue(first);
    MainQueue& held = mainQueue();
    std::weak_ptr<RunLoopMainQueue> watch = first;
    first.reset();
    installMainQueue(nullptr);
    // With first reset and nullptr installed, the queue is still alive, so held still refers to a
    // live object.
    ASSERT_FALSE(watch.expired());
    bool ran = false;
    held.post([&] { ran = true; });
    // lock gives the same queue that held names, so draining it runs the job posted through held.
    watch.lock()->drain();
    EXPECT_TRUE(ran);
}

TEST(Task, CancellationReachesTheWork) {
    std::atomic<bool> sawStop{false};
    Task task([&](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawStop = true;
    });
    task.cancel();
    task.wait();
    EXPECT_TRUE(sawStop);
}

TEST(Task, TheLastHandleDroppedOnTheTasksOwnThreadLetsItEnd) {
    std::shared_ptr<Task> self;
    std::latch kept(1);
    const auto dropped = std::make_shared<std::promise<bool>>();
    // Goes with the work, once the work has returned.
    auto work = std::make_shared<char>();
    const std::weak_ptr<char> workGone = work;
    // The lambda owns work, so workGone expires only once the lambda itself is destroyed.
    self = startTask([&self, &kept, dropped, work = std::move(work)](std::stop_token stop) {
        kept.wait();
        // Moving self out and resetting it drops the last handle to the Task on the task's own
        // thread.
        std::shared_ptr<Task> last = std::move(self);
        last.reset();
        // Set to whether the task saw a stop request once its last handle was gone.
        dropped->set_value(stop.stop_requested());
    });
    kept.count_down();
    EXPECT_TRUE(dropped->get_future().get()) << "the task is asked to stop";
    // The next task made joins the retired one, whose work has returned: no thread is left unjoined.
    while (!workGone.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Task([](std::stop_token) {}).wait();
}

namespace {
struct Listener {
    int calls = 0;
};
}  // namespace

TEST(ObserverList, ObserversThatAreGoneAreSkipped) {
    ObserverList<Listener> list;
    auto kept = std::make_shared<Listener>();
    auto dropped = std::make_shared<Listener>();
    list.add(kept);
    list.add(dropped);
    dropped.reset();
    // dropped has expired, so forEach reaches only kept, and size counts the one live observer.
    list.forEach([](Listener& listener) { ++listener.calls; });
    EXPECT_EQ(kept->calls, 1);
    EXPECT_EQ(list.size(), 1u);
    // remove takes the raw pointer, after which forEach no longer calls kept.
    list.remove(kept.get());
    list.forEach([](Listener& listener) { ++listener.calls; });
    EXPECT_EQ(kept->calls, 1);

    WeakObserver<Listener> single;
    {
        auto observer = std::make_shared<Listener>();
        single.set(observer);
        EXPECT_EQ(single.get(), observer);
    }
    // The only strong owner went at the end of the scope, so get returns nullptr.
    EXPECT_EQ(single.get(), nullptr);
}
