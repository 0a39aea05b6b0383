// The conformer-style block of the runtime fixtures with its node chains
// merged at load (as models load) and planned plain, on 1 and 4 threads, so
// one run shows what the merging gains. The comparison with the runtime a
// user could pick instead is ModelRuntimeBenchmark's, through
// Benchmarks/CoreML/onnxruntime-comparison.
#include "Platform/ONNX/Graph.h"

#include <random>

#include <benchmark/benchmark.h>

namespace {

// Arguments: threads, merged (1) or plain (0).
void BM_ConformerBlockGraph(benchmark::State& state) {
    const auto path = std::filesystem::path(LORVANE_CORE_ML_FIXTURES) / "ConformerBlock.mlmodelc" / "model.onnx";
    auto graph = onnxgraph::Graph::loadFile(path, onnxgraph::GraphLoadOptions{state.range(1) != 0});
    auto context = graph->makeContext();
    onnxgraph::Tensor& x = context->input(0);
    x.resize(onnxgraph::ElementType::Float32, {1, 188, 1024});
    std::mt19937 random(6);
    std::uniform_real_distribution<float> values(-0.5f, 0.5f);
    for (int64_t i = 0; i < x.count(); ++i) x.data<float>()[i] = values(random);
    const auto threads = static_cast<size_t>(state.range(0));
    graph->run(*context, threads);
    for (auto _ : state) graph->run(*context, threads);
    state.counters["nodes"] = static_cast<double>(graph->nodeCount());
}

}  // namespace

BENCHMARK(BM_ConformerBlockGraph)
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->ArgNames({"threads", "merged"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
