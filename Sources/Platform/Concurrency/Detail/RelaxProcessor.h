#pragma once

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

}  // namespace platform::detail
