#pragma once

// The numpy copies of the speech front ends' recipes
// (Tests/Fixtures/FrontEnds/front_end_reference.py, float64, one BLAS thread),
// timed beside ours in the same run: the script prints the best of five runs
// over the given seconds of audio.
#include "TestPaths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace lorvane::benchmarks {

// Whether OpenBLAS's kernel was forced for the run (numpy inherits it), in the report's header.
inline const bool frontEndOpenBlasNoted = [] {
    const char* coreType = std::getenv("OPENBLAS_CORETYPE");
    benchmark::AddCustomContext("OPENBLAS_CORETYPE", coreType ? coreType : "(unset)");
    return true;
}();

// The numpy recipe's best seconds over `seconds` of audio ("log-mel" or
// "filterbank"), or -1 when it could not be run.
inline double numpyFrontEndSeconds(const std::string& frontEnd, int seconds) {
    const std::string command = std::string("OPENBLAS_NUM_THREADS=1 /usr/bin/python3 '") + LORVANE_FRONT_END_REFERENCE +
                                "' --time " + frontEnd + " " + std::to_string(seconds) + " 2>/dev/null";
    double best = -1;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        if (std::fscanf(pipe, "%lf", &best) != 1) best = -1;
        ::pclose(pipe);
    }
    return best;
}

// Our best of five runs, timed the way the script times itself.
template <typename Run>
double bestOfFiveSeconds(Run&& run) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Rounds that alternate ours and the numpy recipe, so that a loaded machine
// weighs on both alike: "oursSeconds" and "numpySeconds", each side's best,
// and "oursOverNumpy", the median of the rounds' ratios (below 1 when ours
// is faster; -1 without numpy).
template <typename Run>
void reportAlternatingRounds(benchmark::State& state, Run&& run, const std::string& frontEnd, int seconds,
                             int rounds = 3) {
    std::vector<double> ratios;
    double oursBest = 1e9, numpyBest = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const double ours = bestOfFiveSeconds(run);
        const double numpy = numpyFrontEndSeconds(frontEnd, seconds);
        oursBest = std::min(oursBest, ours);
        if (numpy <= 0) break;
        numpyBest = std::min(numpyBest, numpy);
        ratios.push_back(ours / numpy);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["oursSeconds"] = oursBest;
    state.counters["numpySeconds"] = ratios.empty() ? -1 : numpyBest;
    state.counters["oursOverNumpy"] = ratios.empty() ? -1 : ratios[ratios.size() / 2];
}

}  // namespace lorvane::benchmarks
