#pragma once

#include "Support/SanitizerBuild.h"

#include <chrono>
#include <thread>

namespace lorvane::testing {

// How long eventually() waits: ten seconds, and ten times that in a sanitizer
// build, whose code runs several times slower (a generator that needs 1-3 s
// here under load needs more than ten under ThreadSanitizer).
inline constexpr std::chrono::seconds eventuallyLimit{sanitizerBuild ? 100 : 10};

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
