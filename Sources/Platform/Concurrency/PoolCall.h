#pragma once

#include "Platform/Concurrency/TaskGroup.h"

#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

// Runs one piece of blocking work as a task of the shared pool and waits for
// its result (or rethrows its exception). While the work has not started, the
// waiting thread runs it itself, so calling this from a pool worker never
// starves the pool. The caller's own serial executor, if any, stays free.
template <typename F>
auto awaitOnPool(F&& work) -> std::invoke_result_t<F> {
    using Result = std::invoke_result_t<F>;
    TaskGroup group({.concurrencyLimit = 1});
    if constexpr (std::is_void_v<Result>) {
        group.spawn([&](std::stop_token) { work(); });
        group.wait();
    } else {
        std::optional<Result> result;
        group.spawn([&](std::stop_token) { result.emplace(work()); });
        group.wait();
        return std::move(*result);
    }
}

}  // namespace platform
