#pragma once

#include <cstddef>

namespace platform {

// Asks for transparent huge pages under a large buffer that is about to be
// filled: a few faults instead of one per 4 KB page, where the system offers
// them on request. Only the whole 2 MB pages inside the buffer are marked; a
// buffer smaller than that, or a system without them, is left as it is.
void preferHugePages(void* data, size_t bytes);

}  // namespace platform
