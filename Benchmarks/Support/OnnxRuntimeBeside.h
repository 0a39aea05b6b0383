#pragma once

// What the benchmarks that run a graph through onnxruntime-node beside our
// runtime share: the fixture made by a python maker on the first run, the
// node script's pass in a process of its own, the medians of alternating
// rounds and the machine's state around them.
#include "Platform/JSON/JsonReader.h"
#include "Platform/Process/ChildProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace lorvane::benchmarks {

// Puts the OpenBLAS core type the run was told (or "(unset)") into the report's context.
inline void noteOpenBlasCoreType() {
    const char* coreType = std::getenv("OPENBLAS_CORETYPE");
    benchmark::AddCustomContext("OPENBLAS_CORETYPE", coreType ? coreType : "(unset)");
}

// The one-minute load average.
inline double loadAverageOne() {
    std::ifstream file("/proc/loadavg");
    double one = 0;
    file >> one;
    return one;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// `folder`, made by `/usr/bin/python3 maker folder` when its `marker` file is
// missing or older than the maker.
inline std::filesystem::path madeFixtureFolder(const std::filesystem::path& folder, const std::filesystem::path& maker,
                                               const std::filesystem::path& marker, const std::string& what) {
    namespace fs = std::filesystem;
    const fs::path made = folder / marker;
    if (!fs::exists(made) || fs::last_write_time(made) < fs::last_write_time(maker)) {
        std::fprintf(stderr, "Making %s in %s (once)\n", what.c_str(), folder.c_str());
        platform::ChildProcessOptions options;
        options.executable = "/usr/bin/python3";
        options.arguments = {maker.string(), folder.string()};
        if (platform::ChildProcess::start(options).wait() != 0)
            throw std::runtime_error("the fixture maker failed: " + maker.string());
    }
    return folder;
}

// A timed pass: its wall time and the processor time of all its threads.
struct Pass {
    double seconds = 0;
    double cpuSeconds = 0;
};

// onnxruntime-node's side of a round, as its script reports it.
struct NodePass : Pass {
    double loadSeconds = 0;
};

// Where node and onnxruntime-node are; empty when the build found no node.
struct NodeRuntime {
    std::string executable;
    std::filesystem::path modules;

    bool present() const { return !executable.empty() && std::filesystem::exists(modules / "onnxruntime-node"); }
    // Marks the case skipped when node or onnxruntime-node is missing, and
    // says whether it did.
    bool skips(benchmark::State& state) const {
        if (present()) return false;
        state.SkipWithError("node or onnxruntime-node is missing: run scripts/bootstrap");
        return true;
    }
};

// Runs `script` with `arguments` in a node process of its own (the load is
// its own business) and reads the JSON line it prints:
// {"medianSeconds": ..., "cpuSeconds": ..., "loadSeconds": ...}.
inline NodePass runNodePass(const NodeRuntime& node, const std::filesystem::path& script,
                            const std::vector<std::string>& arguments) {
    platform::ChildProcessOptions options;
    options.executable = node.executable;
    options.arguments = {script.string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> environment;
    for (const char* name : {"PATH", "HOME", "OPENBLAS_CORETYPE"})
        if (const char* value = std::getenv(name)) environment[name] = value;
    environment["NODE_PATH"] = node.modules.string();
    options.environment = environment;
    options.output = platform::ChildStream::pipe;
    auto child = platform::ChildProcess::start(options);
    const std::string printed = child.readOutput();
    if (child.wait() != 0) throw std::runtime_error("the node script failed: " + printed);
    const auto report = platform::parseJson(printed);
    NodePass pass;
    pass.seconds = report.at("medianSeconds").get<double>();
    pass.cpuSeconds = report.at("cpuSeconds").get<double>();
    pass.loadSeconds = report.at("loadSeconds").get<double>();
    return pass;
}

// Rounds of our pass and theirs, the side that goes first changing from
// round to round, so both see the machine in the same state; the counters
// get both medians, their processor times and the median, least and
// greatest ratio of ours to theirs. Returns our median.
template <typename Ours, typename Theirs>
double alternateRounds(benchmark::State& state, int rounds, Ours&& ours, Theirs&& theirs) {
    std::vector<double> oursSeconds, oursCpu, theirsSeconds, theirsCpu, ratios;
    for (int round = 0; round < rounds; ++round) {
        Pass our;
        if (round % 2 == 0) our = ours();
        const Pass their = theirs();
        if (round % 2 != 0) our = ours();
        oursSeconds.push_back(our.seconds);
        oursCpu.push_back(our.cpuSeconds);
        theirsSeconds.push_back(their.seconds);
        theirsCpu.push_back(their.cpuSeconds);
        ratios.push_back(our.seconds / their.seconds);
    }
    state.counters["oursS"] = median(oursSeconds);
    state.counters["ortS"] = median(theirsSeconds);
    state.counters["oursCpuS"] = median(oursCpu);
    state.counters["ortCpuS"] = median(theirsCpu);
    state.counters["ratio"] = median(ratios);
    state.counters["ratioMin"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratioMax"] = *std::max_element(ratios.begin(), ratios.end());
    return median(oursSeconds);
}

}  // namespace lorvane::benchmarks
