#pragma once

#include <cstdint>

// Heap allocations made through the global operator new since the program
// started. A benchmark that links LorvaneBenchmarkAllocations gets a
// replacement operator new that counts them (malloc and free underneath).
namespace lorvane::benchmarks {

int64_t allocationCount();

}  // namespace lorvane::benchmarks
