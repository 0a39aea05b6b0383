#pragma once

// Runs a measurement written in Python (Debian's /usr/bin/python3, with
// python3-numpy) beside one of ours in the same benchmark run. The script gets
// its arguments after its own path, prints the seconds it measured as the first
// number of its output, and runs with one BLAS thread.
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace lorvane::benchmarks {

// The seconds the script printed, or -1 when it could not be run.
inline double pythonSeconds(const char* script, const std::string& arguments) {
    const auto file = std::filesystem::temp_directory_path() / ("lorvane-anchor-" + std::to_string(::getpid()) + ".py");
    if (FILE* out = std::fopen(file.c_str(), "w")) {
        std::fputs(script, out);
        std::fclose(out);
    } else {
        return -1;
    }
    double seconds = -1;
    const std::string command =
        "OPENBLAS_NUM_THREADS=1 /usr/bin/python3 '" + file.string() + "' " + arguments + " 2>/dev/null";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
        ::pclose(pipe);
    }
    std::filesystem::remove(file);
    return seconds;
}

// Reports the anchor beside ours: "<name>Seconds" and "oursOver<Name>", the
// ratio of our time to the anchor's (below 1 when ours is faster).
inline void reportAnchor(benchmark::State& state, const std::string& name, double anchorSeconds, double oursSeconds) {
    std::string capitalised = name;
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
    state.counters[name + "Seconds"] = anchorSeconds;
    state.counters["oursOver" + capitalised] = anchorSeconds > 0 ? oursSeconds / anchorSeconds : -1;
}

}  // namespace lorvane::benchmarks
