// The direct convolution alone at the shapes of the speaker-embedding
// network (a ResNet over [1, C, 80 bands, 400 frames] halving both sides at
// each stage): a block's second 3x3 convolution with its residual and Relu
// at 32, 64, 128 and 256 channels, and the strided first convolution of a
// stage, on 1 and 8 threads. Reported in the direct sum's floating-point
// operations per second, so the stages compare with each other and with the
// processor's peak; the 3x3 ones at unit strides, run through the 4x4-output
// transform with 4 times fewer products, may pass that peak.
#include "Platform/ONNX/Detail/GraphFusion.h"
#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/Detail/KernelChain.h"
#include "Platform/ONNX/Detail/OperandContext.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"
#include "RandomTensor.h"

#include <vector>

#include <benchmark/benchmark.h>

using namespace onnxgraph;

namespace {

using lorvane::benchmarks::randomTensor;

// Arguments: output channels (the stage), stride (1: a block's second
// convolution with a residual; 2: a stage's first, from half the channels),
// threads.
void BM_EmbeddingConvolution(benchmark::State& state) {
    const int64_t filters = state.range(0), stride = state.range(1);
    const int64_t channels = stride == 1 ? filters : filters / 2;
    const int64_t height = 80 * 32 / filters, width = 400 * 32 / filters;
    const int64_t inHeight = height * stride, inWidth = width * stride;
    const Tensor x = randomTensor({1, channels, inHeight, inWidth}, 1);
    const Tensor w = randomTensor({filters, channels, 3, 3}, 2);
    const Tensor b = randomTensor({filters}, 3);
    const Tensor residual = randomTensor({1, filters, height, width}, 4);
    const bool added = stride == 1;
    NodeInfo info;
    info.opType = fusedConvolutionOperator;
    info.name = "conv";
    info.opset = 17;
    info.outputCount = 1;
    info.inputPresent = {true, true, true, false, false, false, false, false, added};
    info.constantInputs = {nullptr, &w, &b};
    info.attributes.values["strides"] = integersAttribute({stride, stride});
    info.attributes.values["pads"] = integersAttribute({1, 1, 1, 1});
    Attribute relu;
    relu.kind = Attribute::Kind::text;
    relu.s = "relu";
    info.attributes.values["activation"] = relu;
    const KernelFunction conv = kernelRegistry().at(fusedConvolutionOperator).factory(info);
    OperandContext context({&x, &w, &b, nullptr, nullptr, nullptr, nullptr, nullptr, added ? &residual : nullptr});
    ThreadBudgetScope budget(static_cast<size_t>(state.range(2)));
    for (auto _ : state) {
        conv(context);
        benchmark::DoNotOptimize(context.output(0).raw());
    }
    const double operations = 2.0 * static_cast<double>(filters * channels * 9 * height * width);
    state.counters["GFLOPs"] =
        benchmark::Counter(operations * 1e-9 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_EmbeddingConvolution)
    ->ArgNames({"filters", "stride", "threads"})
    ->ArgsProduct({{32, 64, 128, 256}, {1}, {1, 8}})
    ->ArgsProduct({{64, 128, 256}, {2}, {1, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
