/*
 * Counts each call of the replaced global operator new in one atomic counter, then takes the
 * memory from malloc. Both operator delete overloads hand it back to free, and allocationCount
 * reads the total.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The replacement pair allocates with malloc and frees with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<int64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request asks malloc for one byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace lorvane::benchmarks {

int64_t allocationCount() { return allocations.load(std::memory_order_relaxed); }

}  // namespace lorvane::benchmarks
