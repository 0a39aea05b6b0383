/*
 * Keeps the calling thread on one processor while the object lives and restores the saved mask
 * afterwards.
 */
#include "Support/NarrowedAffinity.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace lorvane::testing {

namespace {

void setAffinity(const cpu_set_t& mask) {
    // Pid 0 means the calling thread.
    if (sched_setaffinity(0, sizeof mask, &mask) != 0)
        throw std::runtime_error(std::string("sched_setaffinity: ") + std::strerror(errno));
}

}  // namespace

NarrowedAffinity::NarrowedAffinity() {
    CPU_ZERO(&previous_);
    if (sched_getaffinity(0, sizeof previous_, &previous_) != 0)
        throw std::runtime_error(std::string("sched_getaffinity: ") + std::strerror(errno));
    cpu_set_t one;
    CPU_ZERO(&one);
    // Picks the lowest-numbered processor in the saved mask.
    for (int processor = 0; processor < CPU_SETSIZE; ++processor)
        if (CPU_ISSET(processor, &previous_)) {
            CPU_SET(processor, &one);
            break;
        }
    setAffinity(one);
}

NarrowedAffinity::~NarrowedAffinity() {
    try {
        // Errors are swallowed here, because a destructor must not throw.
        setAffinity(previous_);
    } catch (const std::exception&) {}
}

}  // namespace lorvane::testing
