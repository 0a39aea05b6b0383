/*
 * Rounds the buffer inward to 2 MB boundaries and advises huge pages only for the whole pages in
 * between.
 */
#include "Platform/HugePages.h"

#include <cstdint>
#include <sys/mman.h>

namespace platform {

void preferHugePages(void* data, size_t bytes) {
    constexpr uintptr_t hugePage = uintptr_t(2) << 20;
    const auto start = reinterpret_cast<uintptr_t>(data);
    // For example, start 0x1F0000 with 5 MB gives first 0x200000 and last 0x600000, so 4 MB are
    // marked.
    const uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1), last = (start + bytes) & ~(hugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace platform
