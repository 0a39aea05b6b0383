#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Fills `count` bytes with kernel randomness (getrandom). Each thread draws a
// page at a time and hands it out, so small requests cost no system call; a
// forked child starts on fresh bytes, never on a copy of what its parent will
// hand out next. Throws PosixError when the kernel refuses.
void fillRandomBytes(void* bytes, std::size_t count);

// A 64-bit seed for a generator nobody asked to repeat: kernel randomness,
// or std::random_device when the kernel refuses, so a seed is always given.
std::uint64_t secureRandomSeed();

}  // namespace platform
