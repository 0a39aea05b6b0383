// Speed of the model runtime: a voice activity step, a large matrix product
// against plain BLAS, the fixed cost of a tiny prediction, the block's two
// largest products alone, and a
// conformer-style block (with float weights, and with 8-bit and 4-bit ones in
// the forms quantized bundles come in; the 8-bit ones also with the
// convolution module's pointwise convolutions written as MatMul, the
// "_matmul" rows) on 1, 4 and 8 threads, on 4 threads
// beside a thread waiting in awaitOnPool, and as four predictions at once.
// Models come from the build's fixture folder. Thread counts are the models'
// own budgets (MLModelConfiguration::threadCount).
#include "AllocationCounter.h"
#include "Platform/Concurrency/PoolCall.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"
#include "Platform/ONNX/Graph.h"
#include "Platform/ONNX/Tensor.h"
#include "ProcessUsage.h"
#include "TestPaths.h"

#include <algorithm>
#include <cblas.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

using namespace coreml;
using lorvane::benchmarks::processCpuSeconds;
using lorvane::benchmarks::resetPeakResident;
using lorvane::benchmarks::statusMiB;

namespace {

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(LORVANE_CORE_ML_FIXTURES) / name;
}

MLModelConfiguration withThreads(int64_t threads) {
    MLModelConfiguration configuration;
    configuration.threadCount = static_cast<int>(threads);
    return configuration;
}

// Peak resident memory of the process so far, in MiB.
double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The timed loop, each pass timed on its own: besides the mean Google
// Benchmark reports, the median pass in milliseconds ("medianMs"), which
// Benchmarks/CoreML/onnxruntime-rounds.mjs sets beside the other runtime's
// median of its runs. Made before the loop, reported after it, so that its
// own memory is not counted as the loop's.
class PassTimes {
public:
    explicit PassTimes(const benchmark::State& state) {
        passes_.reserve(static_cast<size_t>(std::min<benchmark::IterationCount>(state.max_iterations, 1 << 20)));
    }

    template <typename Body>
    void run(benchmark::State& state, Body&& body) {
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            body();
            passes_.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }

    void report(benchmark::State& state) {
        if (passes_.empty()) return;
        const auto middle = passes_.begin() + static_cast<std::ptrdiff_t>(passes_.size() / 2);
        std::nth_element(passes_.begin(), middle, passes_.end());
        state.counters["medianMs"] = *middle;
    }

private:
    std::vector<double> passes_;
};

std::shared_ptr<MLMultiArray> randomArray(std::vector<int64_t> shape, unsigned seed) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Float32);
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, 0.5f);
    auto* data = static_cast<float*>(array->dataPointer());
    for (int64_t i = 0; i < array->count(); ++i) data[i] = normal(generator);
    return array;
}

void sileroStep(benchmark::State& state, const char* bundle) {
    auto model = MLModel::load(fixture(bundle), withThreads(1));
    auto input = randomArray({1, 576}, 1);
    auto recurrent = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 1, 128}, MLMultiArrayDataType::Float32);
    MLDictionaryFeatureProvider features({{"input", MLFeatureValue(input)},
                                          {"state", MLFeatureValue(recurrent)},
                                          {"sr", MLFeatureValue(int64_t{16000})}});
    MLPredictionOptions options;
    options.outputBackings["stateN"] = recurrent;
    for (int step = 0; step < 3; ++step)  // warm-up: buffers settle over the first steps
        benchmark::DoNotOptimize(model->prediction(features, options));
    PassTimes passes(state);
    const int64_t allocations = lorvane::benchmarks::allocationCount();
    const uint64_t buffers = onnxgraph::tensorBufferAllocationCount();
    passes.run(state, [&] { benchmark::DoNotOptimize(model->prediction(features, options)); });
    // Heap allocations (operator new) and tensor buffers made per step.
    state.counters["newPerStep"] = benchmark::Counter(
        static_cast<double>(lorvane::benchmarks::allocationCount() - allocations), benchmark::Counter::kAvgIterations);
    state.counters["buffersPerStep"] = benchmark::Counter(
        static_cast<double>(onnxgraph::tensorBufferAllocationCount() - buffers), benchmark::Counter::kAvgIterations);
    passes.report(state);
}

void BM_SileroStepOp15(benchmark::State& state) { sileroStep(state, "SileroOp15.mlmodelc"); }
void BM_SileroStepOp18(benchmark::State& state) { sileroStep(state, "SileroOp18.mlmodelc"); }

void BM_MatMul1024Model(benchmark::State& state) {
    auto model = MLModel::load(fixture("MatMul1024.mlmodelc"), withThreads(state.range(0)));
    auto a = randomArray({1024, 1024}, 2), b = randomArray({1024, 1024}, 3);
    auto c = std::make_shared<MLMultiArray>(std::vector<int64_t>{1024, 1024}, MLMultiArrayDataType::Float32);
    MLDictionaryFeatureProvider features({{"a", MLFeatureValue(a)}, {"b", MLFeatureValue(b)}});
    MLPredictionOptions options;
    options.outputBackings["c"] = c;
    for (auto _ : state) benchmark::DoNotOptimize(model->prediction(features, options));
}

void BM_MatMul1024Sgemm(benchmark::State& state) {
    openblas_set_num_threads(static_cast<int>(state.range(0)));
    auto a = randomArray({1024, 1024}, 2), b = randomArray({1024, 1024}, 3);
    std::vector<float> c(1024 * 1024);
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 1024, 1024, 1024, 1.0f,
                    static_cast<float*>(a->dataPointer()), 1024, static_cast<float*>(b->dataPointer()), 1024, 0.0f,
                    c.data(), 1024);
        benchmark::DoNotOptimize(c.data());
    }
    openblas_set_num_threads(1);  // the runtime keeps the library on one thread
}

// Two inputs, three one-element outputs written into backings: the shape
// of a recognizer's joint-network step.
void BM_TinyPredictionIntoBackings(benchmark::State& state) {
    auto model = MLModel::load(fixture("Joint.mlmodelc"), withThreads(1));
    auto encoder = randomArray({1, 4, 1}, 4), decoder = randomArray({1, 4, 1}, 5);
    MLDictionaryFeatureProvider features(
        {{"encoder_step", MLFeatureValue(encoder)}, {"decoder_step", MLFeatureValue(decoder)}});
    MLPredictionOptions options;
    options.outputBackings = {
        {"token_id", std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::Int32)},
        {"token_prob", std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::Float32)},
        {"duration", std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::Int32)}};
    for (auto _ : state) benchmark::DoNotOptimize(model->prediction(features, options));
}

void BM_ConformerBlock(benchmark::State& state, const char* bundle) {
    auto model = MLModel::load(fixture(bundle), withThreads(state.range(0)));
    auto x = randomArray({1, 188, 1024}, 6);
    auto y = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 188, 1024}, MLMultiArrayDataType::Float32);
    MLDictionaryFeatureProvider features({{"x", MLFeatureValue(x)}});
    MLPredictionOptions options;
    options.outputBackings["y"] = y;
    // Resident memory the first prediction adds: the working memory of a run.
    const double beforeRun = statusMiB("VmRSS");
    benchmark::DoNotOptimize(model->prediction(features, options));
    state.counters["runMiB"] = statusMiB("VmRSS") - beforeRun;
    const double cpuBefore = processCpuSeconds();
    PassTimes passes(state);
    const onnxgraph::ParallelActivity before = onnxgraph::parallelActivity();
    passes.run(state, [&] { benchmark::DoNotOptimize(model->prediction(features, options)); });
    const onnxgraph::ParallelActivity after = onnxgraph::parallelActivity();
    passes.report(state);
    const auto perRun = [&](double total) { return total / static_cast<double>(state.iterations()); };
    state.counters["processCpuMs"] = perRun((processCpuSeconds() - cpuBefore) * 1000.0);
    // Loops split over threads per run: each ends in a wait for its last block.
    state.counters["splitLoops"] = perRun(static_cast<double>(after.splitLoops - before.splitLoops));
    // Where the threads' time goes: the run's time inside split loops (the
    // rest runs on one thread), and the share of the budget's threads busy
    // in their blocks meanwhile (the rest is idle at joins or late to start).
    const double splitMs = perRun(static_cast<double>(after.splitNanoseconds - before.splitNanoseconds) / 1e6);
    const double busyMs = perRun(static_cast<double>(after.busyNanoseconds - before.busyNanoseconds) / 1e6);
    state.counters["splitMs"] = splitMs;
    state.counters["busyInSplit"] = splitMs > 0 ? busyMs / (splitMs * static_cast<double>(state.range(0))) : 0.0;
    state.counters["peakMiB"] = peakResidentMiB();
}

// One product of the block alone (188 frames against 1024 x 4096 or
// 4096 x 1024 weights, float or with 8-bit weights in the dynamic form), with
// the same split-loop counters as the block.
void BM_BlockProduct(benchmark::State& state, const char* bundle, int64_t depth) {
    auto model = MLModel::load(fixture(bundle), withThreads(state.range(0)));
    auto x = randomArray({1, 188, depth}, 7);
    MLDictionaryFeatureProvider features({{"x", MLFeatureValue(x)}});
    benchmark::DoNotOptimize(model->prediction(features));
    const onnxgraph::ParallelActivity before = onnxgraph::parallelActivity();
    for (auto _ : state) benchmark::DoNotOptimize(model->prediction(features));
    const onnxgraph::ParallelActivity after = onnxgraph::parallelActivity();
    const double runs = static_cast<double>(state.iterations());
    const double splitMs = static_cast<double>(after.splitNanoseconds - before.splitNanoseconds) / 1e6 / runs;
    const double busyMs = static_cast<double>(after.busyNanoseconds - before.busyNanoseconds) / 1e6 / runs;
    state.counters["splitLoops"] = static_cast<double>(after.splitLoops - before.splitLoops) / runs;
    state.counters["busyInSplit"] = splitMs > 0 ? busyMs / (splitMs * static_cast<double>(state.range(0))) : 0.0;
}

// The block on four threads while another thread waits in awaitOnPool on a
// child that only sleeps until the runs are over, as the engine waits on a
// download or a load: a wait should cost the pool's workers nothing. Besides
// the time, the process's CPU time per run (every thread, the waiter's too).
void BM_ConformerBlockBesideAPoolWait(benchmark::State& state) {
    auto model = MLModel::load(fixture("ConformerBlock.mlmodelc"), withThreads(4));
    auto x = randomArray({1, 188, 1024}, 6);
    MLDictionaryFeatureProvider features({{"x", MLFeatureValue(x)}});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread waiter([released] { platform::awaitOnPool([&] { released.wait(); }); });
    benchmark::DoNotOptimize(model->prediction(features));
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) benchmark::DoNotOptimize(model->prediction(features));
    state.counters["processCpuMs"] =
        (processCpuSeconds() - cpuBefore) * 1000.0 / static_cast<double>(state.iterations());
    release.set_value();
    waiter.join();
}

// Loading the block's graph: its time, the peak resident memory while loading
// above what the process held before, and what stays resident afterwards,
// against the size of the graph file.
// Working memory of one run of the block: the value buffers the run context
// holds against the bytes of all the values the run computes.
void BM_ConformerBlockWorkingMemory(benchmark::State& state) {
    auto graph = onnxgraph::Graph::loadFile(fixture("ConformerBlock.mlmodelc") / "model.onnx");
    auto context = graph->makeContext();
    onnxgraph::Tensor& x = context->input(0);
    x.resize(onnxgraph::ElementType::Float32, {1, 188, 1024});
    std::fill(x.data<float>(), x.data<float>() + x.count(), 0.25f);
    for (auto _ : state) graph->run(*context);
    state.counters["buffersMiB"] = static_cast<double>(context->bufferBytes()) / (1 << 20);
    state.counters["valuesMiB"] = static_cast<double>(context->valueBytes()) / (1 << 20);
}

void BM_ConformerBlockLoad(benchmark::State& state) {
    const auto path = fixture("ConformerBlock.mlmodelc");
    const double fileMiB = static_cast<double>(std::filesystem::file_size(path / "model.onnx")) / (1 << 20);
    double peakAbove = 0, heldAfter = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double before = statusMiB("VmRSS");
        resetPeakResident();
        state.ResumeTiming();
        auto model = MLModel::load(path, withThreads(1));
        state.PauseTiming();
        // The first load only: later ones reuse memory the allocator kept.
        if (peakAbove == 0) {
            peakAbove = statusMiB("VmHWM") - before;
            heldAfter = statusMiB("VmRSS") - before;
        }
        model.reset();
        state.ResumeTiming();
    }
    state.counters["fileMiB"] = fileMiB;
    state.counters["peakAboveMiB"] = peakAbove;
    state.counters["heldAfterMiB"] = heldAfter;
}

// Four predictions of the block at once, as the long-audio chunk group runs
// them: children of one group on the shared pool, each model allowed eight
// threads, so the pool's workers are the whole budget.
void BM_ConformerBlockFourAtOnce(benchmark::State& state, const char* bundle) {
    const bool together = state.range(0) != 0;
    auto model = MLModel::load(fixture(bundle), withThreads(8));
    auto x = randomArray({1, 188, 1024}, 6);
    MLDictionaryFeatureProvider features({{"x", MLFeatureValue(x)}});
    for (auto _ : state) {
        if (together) {
            platform::TaskGroup group({.concurrencyLimit = 4});
            for (int i = 0; i < 4; ++i)
                group.spawn([&](std::stop_token) { benchmark::DoNotOptimize(model->prediction(features)); });
            group.wait();
        } else {
            for (int i = 0; i < 4; ++i) benchmark::DoNotOptimize(model->prediction(features));
        }
    }
}

// The blocks' outputs for the input the onnxruntime comparison feeds
// (Benchmarks/CoreML/onnxruntime-comparison.mjs makes it with the same
// generator), written beside the fixtures as raw float32 for that script to
// compare with the other runtime's. Timed only to be run in the same go.
void BM_ConformerBlockComparisonOutputs(benchmark::State& state) {
    auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 188, 1024}, MLMultiArrayDataType::Float32);
    auto* values = static_cast<float*>(x->dataPointer());
    double seed = 6;
    for (int64_t i = 0; i < x->count(); ++i) {
        seed = std::fmod(seed * 1103515245.0 + 12345.0, 2147483648.0);
        values[i] = static_cast<float>(seed / 2147483648.0 - 0.5);
    }
    const auto folder = fixture("ComparisonOutputs");
    std::filesystem::create_directories(folder);
    for (auto _ : state)
        for (const char* bundle :
             {"ConformerBlock", "ConformerBlockInt8", "ConformerBlockInt8Dynamic", "ConformerBlockInt8MatMul",
              "ConformerBlockInt8DynamicMatMul", "ConformerBlockInt4"}) {
            auto model = MLModel::load(fixture(std::string(bundle) + ".mlmodelc"), withThreads(4));
            auto y = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(x)}}))->featureValue("y");
            const auto& array = *y->multiArrayValue();
            std::vector<float> out(static_cast<size_t>(array.count()));
            for (int64_t i = 0; i < array.count(); ++i)
                out[static_cast<size_t>(i)] = static_cast<float>(array.value(i));
            if (FILE* file = std::fopen((folder / (std::string(bundle) + ".f32")).c_str(), "wb")) {
                std::fwrite(out.data(), sizeof(float), out.size(), file);
                std::fclose(file);
            }
        }
}

}  // namespace

BENCHMARK(BM_SileroStepOp15)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SileroStepOp18)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatMul1024Model)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatMul1024Sgemm)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TinyPredictionIntoBackings)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ConformerBlock, float, "ConformerBlock.mlmodelc")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ConformerBlock, int8, "ConformerBlockInt8.mlmodelc")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ConformerBlock, int8_dynamic, "ConformerBlockInt8Dynamic.mlmodelc")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ConformerBlock, int8_matmul, "ConformerBlockInt8MatMul.mlmodelc")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ConformerBlock, int8_dynamic_matmul, "ConformerBlockInt8DynamicMatMul.mlmodelc")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ConformerBlock, int4, "ConformerBlockInt4.mlmodelc")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BlockProduct, float_1024x4096, "BlockProduct1024x4096.mlmodelc", 1024)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BlockProduct, float_4096x1024, "BlockProduct4096x1024.mlmodelc", 4096)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BlockProduct, int8_dynamic_1024x4096, "BlockProduct1024x4096Int8Dynamic.mlmodelc", 1024)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BlockProduct, int8_dynamic_4096x1024, "BlockProduct4096x1024Int8Dynamic.mlmodelc", 4096)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ConformerBlockBesideAPoolWait)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConformerBlockWorkingMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ConformerBlockLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ConformerBlockFourAtOnce, float, "ConformerBlock.mlmodelc")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ConformerBlockFourAtOnce, int8, "ConformerBlockInt8.mlmodelc")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ConformerBlockComparisonOutputs)->Iterations(1)->Unit(benchmark::kMillisecond);
