// Loading graphs: the conformer-style block (about 92 MiB, almost all
// weights), a stack of 24 small export-style blocks (about 2100 nodes, many
// folded at load) in file order and with its nodes scrambled. Each is timed
// with the file in the page cache ("warm") and evicted before every load
// ("cold"); Benchmarks/CoreML/onnxruntime-comparison times the other runtime
// the same two ways.
#include "Platform/ONNX/Graph.h"
#include "TestPaths.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

const char* const graphs[] = {"ConformerBlock", "StackedBlocks", "StackedBlocksShuffled"};

std::filesystem::path graphFile(int64_t index) {
    return std::filesystem::path(LORVANE_CORE_ML_FIXTURES) / (std::string(graphs[index]) + ".mlmodelc") / "model.onnx";
}

// Drops the file's pages from the page cache (they are clean, so no rights
// are needed), so the next read comes from the disk.
void evict(const std::filesystem::path& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return;
    fdatasync(descriptor);
    posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
    close(descriptor);
}

void BM_GraphLoad(benchmark::State& state) {
    const auto path = graphFile(state.range(0));
    const bool cold = state.range(1) != 0;
    state.SetLabel(std::string(graphs[state.range(0)]) + (cold ? " cold" : " warm"));
    // The first load warms the cache and the allocator; its time is reported
    // apart (the first load of a process gets memory the system has to clear).
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(onnxgraph::Graph::loadFile(path));
    state.counters["firstLoadMs"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            evict(path);
            state.ResumeTiming();
        }
        auto graph = onnxgraph::Graph::loadFile(path);
        state.PauseTiming();
        graph.reset();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_GraphLoad)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"graph", "cold"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
