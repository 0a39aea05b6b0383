#pragma once

// Pins every thread of the benchmark process (and so what it starts: pool
// workers, child processes) to the first `cores` processors it may use, as
// `taskset -c 0-N` would have started it; the masks come back when it ends.
// The shared task pool is sized once per process, at its first use: it is
// made before the first pinning, from every processor the benchmark may use,
// so that a case pinned to one core does not leave a pool of one worker to
// the cases after it (a pinned case's threads still share its cores).
#include "Platform/Concurrency/TaskPool.h"

#include <filesystem>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace lorvane::benchmarks {

class PinnedProcess {
public:
    explicit PinnedProcess(int cores) {
        platform::TaskPool::shared();
        CPU_ZERO(&previous_);
        if (sched_getaffinity(0, sizeof previous_, &previous_) != 0)
            throw std::runtime_error("sched_getaffinity failed");
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        int taken = 0;
        for (int processor = 0; processor < CPU_SETSIZE && taken < cores; ++processor)
            if (CPU_ISSET(processor, &previous_)) {
                CPU_SET(processor, &narrowed);
                ++taken;
            }
        if (taken < cores) throw std::runtime_error("fewer than " + std::to_string(cores) + " processors to pin to");
        applyToEveryThread(narrowed);
    }
    ~PinnedProcess() { applyToEveryThread(previous_); }
    PinnedProcess(const PinnedProcess&) = delete;
    PinnedProcess& operator=(const PinnedProcess&) = delete;

private:
    static void applyToEveryThread(const cpu_set_t& mask) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
            sched_setaffinity(static_cast<pid_t>(std::stol(task.path().filename().string())), sizeof mask, &mask);
    }

    cpu_set_t previous_;
};

}  // namespace lorvane::benchmarks
