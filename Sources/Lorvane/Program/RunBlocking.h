#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lorvane {

namespace detail {

// The result of one runBlocking call, shared by the waiting main thread and
// the task that does the work; `stored` and `finished` change together.
template <typename T>
class ResultBox {
public:
    void store(T value) {
        std::lock_guard lock(mutex_);
        stored_.emplace(std::move(value));
        finished_ = true;
    }
    void fail(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
        finished_ = true;
    }
    bool isFinished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    T take() {
        std::lock_guard lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
        return std::move(*stored_);
    }

private:
    mutable std::mutex mutex_;
    std::optional<T> stored_;
    std::exception_ptr failure_;
    bool finished_ = false;
};

}  // namespace detail

// Runs `operation` on a task of its own and blocks the calling thread (the
// main thread) until it has finished, serving the main queue meanwhile, so the
// operation may post work to the main queue and wait for it. Returns the
// operation's value; an exception it throws is rethrown here.
template <typename T>
T runBlocking(std::function<T()> operation) {
    auto box = std::make_shared<detail::ResultBox<T>>();
    platform::Task task([box, operation = std::move(operation)](std::stop_token) {
        try {
            box->store(operation());
        } catch (...) {
            box->fail(std::current_exception());
        }
        // Wakes the pump, which otherwise sleeps until a job comes (posted to
        // the pump itself, whichever main queue is installed).
        platform::defaultRunLoopMainQueue().post([] {});
    });
    platform::defaultRunLoopMainQueue().runUntil([&box] { return box->isFinished(); });
    task.wait();
    return box->take();
}

// Runs `work` on the main queue and waits for its value; called from work
// that runBlocking runs (the main thread serves the queue meanwhile).
template <typename T>
T onMainQueue(std::function<T()> work) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> value = promise->get_future();
    platform::postToMain([promise, work = std::move(work)] {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return value.get();
}

}  // namespace lorvane
