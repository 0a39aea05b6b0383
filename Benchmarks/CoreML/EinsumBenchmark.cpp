// Self-attention written with Einsum (the EinsumAttention fixture: scores
// "bhid,bhjd->bhij", softmax, context "bhij,bhjd->bihd" over 8 heads of 188
// frames by 128) on 1 and 4 threads. Benchmarks/CoreML/onnxruntime-comparison
// times the other runtime on the same graph.
#include "Platform/ONNX/Graph.h"
#include "TestPaths.h"

#include <benchmark/benchmark.h>

namespace {

void BM_EinsumAttention(benchmark::State& state) {
    auto graph = onnxgraph::Graph::loadFile(std::filesystem::path(LORVANE_CORE_ML_FIXTURES) /
                                            "EinsumAttention.mlmodelc" / "model.onnx");
    auto context = graph->makeContext();
    for (size_t i = 0; i < 3; ++i) {
        onnxgraph::Tensor& input = context->input(i);
        input.resize(onnxgraph::ElementType::Float32, {1, 8, 188, 128});
        for (int64_t e = 0; e < input.count(); ++e)
            input.data<float>()[e] = static_cast<float>((e * 7 + static_cast<int64_t>(i)) % 97) / 97.0f - 0.5f;
    }
    const auto threads = static_cast<size_t>(state.range(0));
    for (auto _ : state) graph->run(*context, threads);
}

}  // namespace

BENCHMARK(BM_EinsumAttention)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
