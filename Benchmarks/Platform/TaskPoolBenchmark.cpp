// The task pool's overheads: spawning and awaiting empty children, a parallel
// loop of float additions against one thread, the inline path of a loop too
// small to split, and short loops back to back.
#include "Platform/Concurrency/ParallelFor.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Concurrency/TaskPool.h"

#include <vector>

#include <benchmark/benchmark.h>

static void BM_TaskGroupSpawnAndWaitOfEmptyChildren(benchmark::State& state) {
    platform::TaskPool pool(8);
    const int children = static_cast<int>(state.range(0));
    for (auto _ : state) {
        platform::TaskGroup group({.pool = &pool});
        for (int i = 0; i < children; ++i) group.spawn([](std::stop_token) {});
        group.wait();
    }
    state.SetItemsProcessed(state.iterations() * children);
}
BENCHMARK(BM_TaskGroupSpawnAndWaitOfEmptyChildren)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

namespace {
constexpr std::size_t additionCount = 1'000'000;
constexpr std::size_t additionGrain = 16'384;

struct Additions {
    std::vector<float> a = std::vector<float>(additionCount, 1.5f);
    std::vector<float> b = std::vector<float>(additionCount, 2.25f);
    std::vector<float> sum = std::vector<float>(additionCount);

    void operator()(std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) sum[i] = a[i] + b[i];
    }
};
}  // namespace

static void BM_FloatAdditionsOnOneThread(benchmark::State& state) {
    Additions additions;
    for (auto _ : state) {
        additions(0, additionCount);
        benchmark::DoNotOptimize(additions.sum.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * additionCount);
}
BENCHMARK(BM_FloatAdditionsOnOneThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void BM_FloatAdditionsInParallel(benchmark::State& state) {
    platform::TaskPool pool(static_cast<std::size_t>(state.range(0)));
    Additions additions;
    for (auto _ : state) {
        platform::parallelFor(pool, 0, additionCount, additionGrain, additions);
        benchmark::DoNotOptimize(additions.sum.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * additionCount);
}
BENCHMARK(BM_FloatAdditionsInParallel)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void BM_SmallRangeCalledDirectly(benchmark::State& state) {
    float values[8] = {};
    auto body = [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) values[i] += 1.0f;
    };
    for (auto _ : state) {
        body(0, 8);
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(BM_SmallRangeCalledDirectly);

static void BM_SmallRangeThroughParallelFor(benchmark::State& state) {
    float values[8] = {};
    auto body = [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) values[i] += 1.0f;
    };
    for (auto _ : state) {
        platform::parallelFor(0, 8, 16, body);
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(BM_SmallRangeThroughParallelFor);

// Short loops back to back, as a model's nodes run them: four blocks of a
// few microseconds per thread, on 4 and 8 threads. What is left beside the
// work is each loop's hand-off to the helpers and its wait for their last
// blocks.
static void BM_ShortLoopsBackToBack(benchmark::State& state) {
    platform::TaskPool pool(8);
    const auto threads = static_cast<std::size_t>(state.range(0));
    std::vector<float> values(threads * 4 * 2048, 1.0f);
    auto body = [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) values[i] = values[i] * 0.5f + 1.0f;
    };
    for (auto _ : state) {
        platform::detail::parallelFor(&pool, 0, values.size(), 2048, body, threads);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShortLoopsBackToBack)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
