#pragma once

// The process's resident memory as the kernel counts it, for benchmarks that
// report the memory of a load or a run.
#include "Platform/Files/FileContents.h"

#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace lorvane::benchmarks
