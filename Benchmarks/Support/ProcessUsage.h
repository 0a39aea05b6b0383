#pragma once

// The process's resident memory and processor time as the kernel counts them,
// for benchmarks that report what a load or a run used.
#include "Platform/Files/FileContents.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

namespace lorvane::benchmarks {

// A line of /proc/self/status ("VmRSS", "VmHWM") in MiB.
inline double statusMiB(const std::string& key) {
    const std::string status = platform::readFileContents("/proc/self/status");
    const size_t at = status.find(key + ":");
    if (at == std::string::npos) return 0;
    return std::strtod(status.c_str() + at + key.size() + 1, nullptr) / 1024.0;
}

// Starts a new peak: the kernel resets the high-water mark on this write.
inline void resetPeakResident() {
    if (FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
}

// User and system time of every thread of the process so far, in seconds.
inline double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace lorvane::benchmarks
