#pragma once

#include <cstddef>

namespace platform {

// Fills `count` bytes with kernel randomness (getrandom). Each thread draws a
// page at a time and hands it out, so small requests cost no system call; a
// forked child starts on fresh bytes, never on a copy of what its parent will
// hand out next. Throws PosixError when the kernel refuses.
void fillRandomBytes(void* bytes, std::size_t count);

}  // namespace platform
