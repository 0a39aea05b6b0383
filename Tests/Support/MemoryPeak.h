#pragma once

namespace lorvane::testing {

// How far the memory this process holds rose at its highest while a measure
// stood. Without a sanitizer it is the resident set's peak (VmHWM, restarted
// when the measure starts). Under AddressSanitizer or ThreadSanitizer the
// resident set follows the sanitizer rather than the program (a quarantine of
// freed blocks, shadow memory): there it is the peak of the live heap, every
// block counted from its allocation to its release, on every thread. One
// measure at a time.
class MemoryPeak {
public:
    MemoryPeak();
    MemoryPeak(const MemoryPeak&) = delete;
    MemoryPeak& operator=(const MemoryPeak&) = delete;

    // The rise (kB) from the start to the highest point so far.
    long grownKiB() const;

private:
    long startKiB_;
};

}  // namespace lorvane::testing
