#include "Platform/Concurrency/Task.h"

#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace {

struct RetiredTask {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> returned;
};

// Tasks whose last handle went on their own thread. Kept for the whole
// process (never destroyed, so a task still retiring at exit ends with it).
struct RetiredTasks {
    std::mutex mutex;
    std::vector<RetiredTask> tasks;
    std::atomic<std::size_t> count{0};
};

RetiredTasks& retiredTasks() {
    static RetiredTasks* const tasks = new RetiredTasks;
    return *tasks;
}

void retire(std::jthread thread, std::shared_ptr<std::atomic<bool>> returned) {
    RetiredTasks& retired = retiredTasks();
    std::lock_guard lock(retired.mutex);
    retired.tasks.push_back({std::move(thread), std::move(returned)});
    retired.count.store(retired.tasks.size(), std::memory_order_release);
}

// Joins the retired tasks whose work has returned; their threads are ending,
// so the joins are short, and a task still working is left for later.
void joinReturnedRetiredTasks() {
    RetiredTasks& retired = retiredTasks();
    if (retired.count.load(std::memory_order_acquire) == 0) return;
    std::vector<RetiredTask> ended;
    {
        std::lock_guard lock(retired.mutex);
        auto& tasks = retired.tasks;
        for (auto it = tasks.begin(); it != tasks.end();) {
            if (it->returned->load(std::memory_order_acquire)) {
                ended.push_back(std::move(*it));
                it = tasks.erase(it);
            } else {
                ++it;
            }
        }
        retired.count.store(tasks.size(), std::memory_order_release);
    }
    // Each thread is joined here as `ended` goes, outside the lock.
}

}  // namespace

Task::Task(std::function<void(std::stop_token)> work)
    : thread_([work = std::move(work), returned = returned_](std::stop_token stop) {
          work(std::move(stop));
          returned->store(true, std::memory_order_release);
      }) {
    joinReturnedRetiredTasks();
}

Task::~Task() {
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        thread_.request_stop();
        retire(std::move(thread_), std::move(returned_));
        return;
    }
    // The thread's own handle asks it to stop and joins it as it goes.
    joinReturnedRetiredTasks();
}

}  // namespace platform
