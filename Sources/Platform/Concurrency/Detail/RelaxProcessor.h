#pragma once

#include <chrono>
#include <thread>

namespace platform::detail {

// One step of a spin-wait: tells the processor the thread is only waiting
// (gentler on its sibling thread and on power), or yields where there is no
// such hint.
inline void relaxProcessor() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until `done()` holds or `limit` has passed, checking it after every
// `stepsBetweenChecks` relaxed steps; true when it holds.
template <class Done>
bool spinUntil(Done&& done, std::chrono::microseconds limit, int stepsBetweenChecks = 32) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        for (int i = 0; i < stepsBetweenChecks; ++i) relaxProcessor();
    }
    return true;
}

}  // namespace platform::detail
