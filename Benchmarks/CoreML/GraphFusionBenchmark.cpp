// Graphs of the runtime fixtures with their node chains merged at load (as
// models load) and planned plain, on 1 and 4 threads, so one run shows what
// the merging gains: the conformer-style block, and its two merged paths at
// full size (a feed-forward product with bias and swish; attention over 8
// heads read through strides); and what merging adds to a load. The
// comparison with the runtime a user could pick instead is
// ModelRuntimeBenchmark's, through Benchmarks/CoreML/onnxruntime-comparison.
#include "Platform/ONNX/Graph.h"
#include "TestPaths.h"

#include <random>

#include <benchmark/benchmark.h>

namespace {

// Arguments: threads, merged (1) or plain (0).
void runGraph(benchmark::State& state, const char* file) {
    const auto path = std::filesystem::path(LORVANE_CORE_ML_FIXTURES) / file;
    onnxgraph::GraphLoadOptions options;
    options.fuseNodes = state.range(1) != 0;
    auto graph = onnxgraph::Graph::loadFile(path, options);
    auto context = graph->makeContext();
    std::mt19937 random(6);
    std::uniform_real_distribution<float> values(-0.5f, 0.5f);
    for (size_t i = 0; i < graph->inputs().size(); ++i) {
        onnxgraph::Tensor& x = context->input(i);
        x.resize(onnxgraph::ElementType::Float32, graph->inputs()[i].shape);
        for (int64_t e = 0; e < x.count(); ++e) x.data<float>()[e] = values(random);
    }
    const auto threads = static_cast<size_t>(state.range(0));
    graph->run(*context, threads);
    for (auto _ : state) graph->run(*context, threads);
    state.counters["nodes"] = static_cast<double>(graph->nodeCount());
}

// What merging adds to a load: a graph of about 2100 nodes (24 small
// export-style blocks), file in the page cache. Argument: merged (1) or plain.
void BM_LoadWithMerging(benchmark::State& state) {
    const auto path = std::filesystem::path(LORVANE_CORE_ML_FIXTURES) / "StackedBlocks.mlmodelc" / "model.onnx";
    onnxgraph::GraphLoadOptions options;
    options.fuseNodes = state.range(0) != 0;
    benchmark::DoNotOptimize(onnxgraph::Graph::loadFile(path, options));
    for (auto _ : state) benchmark::DoNotOptimize(onnxgraph::Graph::loadFile(path, options));
}

void configure(benchmark::internal::Benchmark* b) {
    b->ArgsProduct({{1, 4}, {0, 1}})->ArgNames({"threads", "merged"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK_CAPTURE(runGraph, ConformerBlock, "ConformerBlock.mlmodelc/model.onnx")->Apply(configure);
BENCHMARK_CAPTURE(runGraph, FeedForward, "Fusion/feed_forward.onnx")->Apply(configure);
BENCHMARK_CAPTURE(runGraph, AttentionHeads, "Fusion/attention_heads.onnx")->Apply(configure);
BENCHMARK(BM_LoadWithMerging)->Arg(0)->Arg(1)->ArgName("merged")->Unit(benchmark::kMillisecond);
