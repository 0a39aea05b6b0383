#pragma once

#include <chrono>
#include <thread>

namespace lorvane::testing {

// How long eventually() waits: ten seconds, and ten times that in a sanitizer
// build, whose code runs several times slower (a generator that needs 1-3 s
// here under load needs more than ten under ThreadSanitizer).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::seconds eventuallyLimit{100};
#else
inline constexpr std::chrono::seconds eventuallyLimit{10};
#endif

// Polls until the condition holds or eventuallyLimit has passed.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + eventuallyLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace lorvane::testing
