#pragma once

#include <sched.h>

namespace lorvane::testing {

// Narrows the calling thread's affinity to the first processor it may use
// while it lives, as `taskset -c N` would start it; the mask it had comes
// back after.
class NarrowedAffinity {
public:
    NarrowedAffinity();
    ~NarrowedAffinity();
    NarrowedAffinity(const NarrowedAffinity&) = delete;
    NarrowedAffinity& operator=(const NarrowedAffinity&) = delete;

private:
    cpu_set_t previous_;
};

}  // namespace lorvane::testing
