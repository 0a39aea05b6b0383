#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace lorvane {

// Runs the console's background work on a task of its own while the calling
// (main) thread serves the main queue, which the work may post to and wait
// on. Returns the work's value or rethrows its exception.
template <typename T>
T runConsoleWork(std::function<T()> work) {
    std::optional<T> value;
    std::exception_ptr failure;
    std::atomic<bool> finished = false;
    platform::Task task([&](std::stop_token) {
        try {
            value.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
        platform::postToMain([] {});
    });
    platform::defaultRunLoopMainQueue().runUntil([&finished] { return finished.load(); });
    task.wait();
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
}

}  // namespace lorvane
