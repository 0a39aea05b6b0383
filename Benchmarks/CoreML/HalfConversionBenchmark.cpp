// Bulk Float32 <-> Float16 conversion of 1 M elements, with the processor's
// conversions (the best instruction set it has) and with the exact software
// path (the best target without them: SSE4).
#include "Platform/ONNX/Float16.h"

#include <hwy/targets.h>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr size_t elementCount = 1 << 20;

// Arg 0: the best target; arg 1: SSE4, whose half conversions are software.
void chooseTarget(benchmark::State& state) { hwy::SetSupportedTargetsForTest(state.range(0) == 0 ? 0 : HWY_SSE4); }

void BM_FloatToHalf(benchmark::State& state) {
    chooseTarget(state);
    std::vector<float> source(elementCount);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<float>(i % 4099) * 0.37f - 700.0f;
    std::vector<uint16_t> target(elementCount);
    for (auto _ : state) {
        onnxgraph::floatToHalf(source.data(), target.data(), elementCount);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * elementCount));
    hwy::SetSupportedTargetsForTest(0);
}

void BM_HalfToFloat(benchmark::State& state) {
    chooseTarget(state);
    std::vector<uint16_t> source(elementCount);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint16_t>(i * 31 % 0x7c00);
    std::vector<float> target(elementCount);
    for (auto _ : state) {
        onnxgraph::halfToFloat(source.data(), target.data(), elementCount);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * elementCount));
    hwy::SetSupportedTargetsForTest(0);
}

}  // namespace

BENCHMARK(BM_FloatToHalf)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HalfToFloat)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
