#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace lorvane::benchmarks {

// The best wall time in seconds of `runs` runs of a shell command, process
// start included, for timing another tool beside ours; -1 when a run fails.
inline double bestRunSeconds(const std::string& command, int runs = 3) {
    double best = -1;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) return -1;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = best < 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

}  // namespace lorvane::benchmarks
