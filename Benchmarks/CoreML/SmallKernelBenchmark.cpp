// The interpreter's small kernels alone, at the shapes of the conformer-style
// block (188 frames of width 1024, 8 heads, depthwise kernel 9), on 1 and 4
// threads: layer normalisation, softmax over the attention scores, the scores
// scaled by a constant, the transposes around attention and the convolution
// module, and the depthwise convolution. Benchmarks/CoreML/numpy-comparison
// runs it beside numpy on the same operations.
#include "Platform/ONNX/Detail/KernelChain.h"
#include "Platform/ONNX/Detail/OperandContext.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"
#include "RandomTensor.h"

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

using namespace onnxgraph;

namespace {

using lorvane::benchmarks::randomTensor;

// Runs one kernel over `inputs` with the thread budget of the benchmark's argument.
void timeKernel(benchmark::State& state, const std::string& opType, std::vector<Tensor> inputs,
                Attributes attributes = {}) {
    const KernelFunction kernel = standaloneKernel(opType, inputs.size(), 1, std::move(attributes));
    std::vector<const Tensor*> operands;
    for (const Tensor& t : inputs) operands.push_back(&t);
    OperandContext context(operands);
    ThreadBudgetScope budget(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        kernel(context);
        benchmark::DoNotOptimize(context.output(0).raw());
    }
    state.SetItemsProcessed(state.iterations() * context.output(0).count());
}

void BM_LayerNormalization(benchmark::State& state) {
    Attributes attributes;
    attributes.values["axis"] = integerAttribute(-1);
    timeKernel(state, "LayerNormalization",
               {randomTensor({1, 188, 1024}, 1), randomTensor({1024}, 2), randomTensor({1024}, 3)}, attributes);
}

void BM_Softmax(benchmark::State& state) {
    Attributes attributes;
    attributes.values["axis"] = integerAttribute(-1);
    timeKernel(state, "Softmax", {randomTensor({8, 188, 188}, 1)}, attributes);
}

void BM_MulByScalar(benchmark::State& state) {
    timeKernel(state, "Mul", {randomTensor({8, 188, 188}, 1), randomTensor({}, 2)});
}

void BM_AddBiasRow(benchmark::State& state) {
    timeKernel(state, "Add", {randomTensor({1, 188, 1024}, 1), randomTensor({1024}, 2)});
}

void BM_Transpose(benchmark::State& state, Shape shape, std::vector<int64_t> perm) {
    Attributes attributes;
    attributes.values["perm"] = integersAttribute(std::move(perm));
    timeKernel(state, "Transpose", {randomTensor(std::move(shape), 1)}, attributes);
}

void BM_DepthwiseConv(benchmark::State& state) {
    Attributes attributes;
    attributes.values["group"] = integerAttribute(1024);
    attributes.values["pads"] = integersAttribute({4, 4});
    timeKernel(state, "Conv", {randomTensor({1, 1024, 188}, 1), randomTensor({1024, 1, 9}, 2), randomTensor({1024}, 3)},
               attributes);
}

}  // namespace

#define SMALL_KERNEL(...) ->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime()
BENCHMARK(BM_LayerNormalization) SMALL_KERNEL();
BENCHMARK(BM_Softmax) SMALL_KERNEL();
BENCHMARK(BM_MulByScalar) SMALL_KERNEL();
BENCHMARK(BM_AddBiasRow) SMALL_KERNEL();
BENCHMARK_CAPTURE(BM_Transpose, framesToChannels, Shape{1, 188, 1024}, {0, 2, 1}) SMALL_KERNEL();
BENCHMARK_CAPTURE(BM_Transpose, channelsToFrames, Shape{1, 1024, 188}, {0, 2, 1}) SMALL_KERNEL();
BENCHMARK_CAPTURE(BM_Transpose, headsFirst, Shape{188, 8, 128}, {1, 0, 2}) SMALL_KERNEL();
BENCHMARK_CAPTURE(BM_Transpose, headsFirstFramesLast, Shape{188, 8, 128}, {1, 2, 0}) SMALL_KERNEL();
BENCHMARK(BM_DepthwiseConv) SMALL_KERNEL();
