#include "Support/MemoryPeak.h"

#include "Support/SanitizerBuild.h"

#include <atomic>
#include <cstddef>
#include <fstream>
#include <string>

#if LORVANE_SANITIZER_BUILD
// The runtimes provide these; GCC ships no header that declares them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*, std::size_t),
                                                         void (*onRelease)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block);
#endif

namespace lorvane::testing {

namespace {

#if LORVANE_SANITIZER_BUILD

// The live heap, counted by the sanitizer's hooks from the first measure on.
std::atomic<long> liveBytes{0};
std::atomic<long> peakBytes{0};

void onAllocation(const volatile void*, std::size_t size) {
    const long live = liveBytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed) + static_cast<long>(size);
    long peak = peakBytes.load(std::memory_order_relaxed);
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {}
}

// Called before the block goes, while its size can still be asked for.
void onRelease(const volatile void* block) {
    liveBytes.fetch_sub(static_cast<long>(__sanitizer_get_allocated_size(block)), std::memory_order_relaxed);
}

// Installed as the process starts, so that few blocks go uncounted (one made
// earlier and released during a measure would lower the rise).
[[maybe_unused]] const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocation, onRelease) != 0;

long startMeasure() {
    const long live = liveBytes.load(std::memory_order_relaxed);
    peakBytes.store(live, std::memory_order_relaxed);
    return live >> 10;
}

long peakKiB() { return peakBytes.load(std::memory_order_relaxed) >> 10; }

#else

long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return 0;
}

long startMeasure() {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the resident set
    return statusKiB("VmHWM");
}

long peakKiB() { return statusKiB("VmHWM"); }

#endif

}  // namespace

MemoryPeak::MemoryPeak() : startKiB_(startMeasure()) {}

long MemoryPeak::grownKiB() const { return peakKiB() - startKiB_; }

}  // namespace lorvane::testing
