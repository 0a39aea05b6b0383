// The product kernel over the shapes of a conformer-style block (188 frames,
// width 1024, feed-forward 4096) and of few-row steps: OpenBLAS called
// directly on one thread, the general product (OpenBLAS blocks split over the pool, as products of
// computed operands still run) and the packed kernel (weights packed once),
// on budgets of 1 and 4 threads. The pointwise convolutions have the weights
// on the left. Rates are GFLOP/s (counter "flops", two per multiply-add).
#include "Platform/ONNX/Detail/IntegerProduct.h"
#include "Platform/ONNX/Detail/PackedProduct.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"
#include "ProductShapes.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cblas.h>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// Right-weight shapes: 188 frames against the block's weights; left-weight
// shapes: the pointwise convolutions' filters against 188 frames; then a
// recurrent cell's step (one row against 128 x 512 gate weights) and three
// rows against a square layer.
const ProductShape shapes[] = {
    {188, 1024, 4096, false}, {188, 4096, 1024, false}, {188, 1024, 1024, false}, {2048, 1024, 188, true},
    {1024, 1024, 188, true},  {1, 128, 512, false},     {3, 1024, 1024, false},
};

void countFlops(benchmark::State& state, const ProductShape& s) {
    state.counters["flops"] =
        benchmark::Counter(2.0 * static_cast<double>(s.m * s.n * s.k), benchmark::Counter::kIsIterationInvariantRate,
                           benchmark::Counter::kIs1000);
}

void BM_OpenBlas(benchmark::State& state) {
    const ProductShape& s = shapes[state.range(0)];
    openblas_set_num_threads(1);
    const auto a = randomValues(s.m * s.k, 1), b = randomValues(s.k * s.n, 2);
    std::vector<float> c(static_cast<size_t>(s.m * s.n));
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(s.m), static_cast<int>(s.n),
                    static_cast<int>(s.k), 1.0f, a.data(), static_cast<int>(s.k), b.data(), static_cast<int>(s.n), 0.0f,
                    c.data(), static_cast<int>(s.n));
        benchmark::DoNotOptimize(c.data());
    }
    countFlops(state, s);
}

// The general product on the run's budget.
void BM_SplitOpenBlas(benchmark::State& state) {
    const ProductShape& s = shapes[state.range(0)];
    const auto a = randomValues(s.m * s.k, 1), b = randomValues(s.k * s.n, 2);
    std::vector<float> c(static_cast<size_t>(s.m * s.n));
    onnxgraph::ThreadBudgetScope budget(static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        onnxgraph::matrixProduct(false, false, s.m, s.n, s.k, 1.0f, a.data(), s.k, b.data(), s.n, 0.0f, c.data(), s.n);
        benchmark::DoNotOptimize(c.data());
    }
    countFlops(state, s);
}

// The operands of a shape with its constant one packed.
struct PackedOperands {
    std::vector<float> a, b;
    std::shared_ptr<const onnxgraph::PackedMatrix> packed;

    explicit PackedOperands(const ProductShape& s) : a(randomValues(s.m * s.k, 1)), b(randomValues(s.k * s.n, 2)) {
        using Side = onnxgraph::PackedMatrix::Side;
        packed = s.weightsLeft ? onnxgraph::PackedMatrix::pack(Side::left, a.data(), s.m, s.k)
                               : onnxgraph::PackedMatrix::pack(Side::right, b.data(), s.k, s.n);
    }
};

void runPackedOnce(const ProductShape& s, const PackedOperands& operands, std::vector<float>& c) {
    if (s.weightsLeft)
        onnxgraph::packedLeftProduct(*operands.packed, s.n, operands.b.data(), s.n, c.data(), s.n);
    else
        onnxgraph::packedProduct(s.m, operands.a.data(), s.k, *operands.packed, c.data(), s.n);
    benchmark::DoNotOptimize(c.data());
}

void runPacked(benchmark::State& state, const ProductShape& s, const PackedOperands& operands) {
    std::vector<float> c(static_cast<size_t>(s.m * s.n));
    for (auto _ : state) runPackedOnce(s, operands, c);
    countFlops(state, s);
}

void BM_Packed(benchmark::State& state) {
    const ProductShape& s = shapes[state.range(0)];
    openblas_set_num_threads(1);
    onnxgraph::ThreadBudgetScope budget(static_cast<size_t>(state.range(1)));
    runPacked(state, s, PackedOperands(s));
}

// Four threads, each running the whole product on its own with a budget of
// one: what the machine gives four threads at the moment, against which the
// split product's four-thread figure is read. An iteration ends when the last
// of the four does, as a split product waits for its slowest thread; the time
// shown is that wall time divided by four.
void BM_PackedSideBySide(benchmark::State& state) {
    constexpr int threads = 4;
    const ProductShape& s = shapes[state.range(0)];
    const PackedOperands operands(s);
    std::barrier sync(threads);
    std::atomic<bool> stop{false};
    std::vector<std::jthread> helpers;
    for (int i = 1; i < threads; ++i)
        helpers.emplace_back([&] {
            std::vector<float> c(static_cast<size_t>(s.m * s.n));
            for (sync.arrive_and_wait(); !stop.load(); sync.arrive_and_wait()) {
                runPackedOnce(s, operands, c);
                sync.arrive_and_wait();
            }
        });
    std::vector<float> c(static_cast<size_t>(s.m * s.n));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sync.arrive_and_wait();
        runPackedOnce(s, operands, c);
        sync.arrive_and_wait();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                               threads);
    }
    stop = true;
    sync.arrive_and_wait();
    helpers.clear();
    countFlops(state, s);
}

// The 8-bit product on the same shapes (weights always on the right: a
// convolution's filters are read as the transposed right operand), with
// every instruction set the processor offers; the activations' quantization
// per row is timed with it. "macs" is multiply-adds per second, to read
// against the instruction set's limit per core.
void BM_Integer(benchmark::State& state) {
    const ProductShape& s = shapes[state.range(0)];
    const auto instructions = static_cast<onnxgraph::IntegerInstructions>(state.range(2));
    const auto available = onnxgraph::availableIntegerInstructions();
    if (std::find(available.begin(), available.end(), instructions) == available.end()) {
        state.SkipWithError("not offered by this processor");
        return;
    }
    state.SetLabel(onnxgraph::integerInstructionsName(instructions));
    const int64_t m = s.weightsLeft ? s.n : s.m, n = s.weightsLeft ? s.m : s.n;
    onnxgraph::Tensor codes(onnxgraph::ElementType::Int8, {s.k, n});
    std::mt19937 generator(5);
    for (int64_t i = 0; i < codes.count(); ++i) codes.data<int8_t>()[i] = static_cast<int8_t>(generator());
    const std::vector<float> scales(static_cast<size_t>(n), 0.01f);
    const auto weights = onnxgraph::QuantizedMatrix::pack(codes, false, scales.data(), nullptr, 0);
    const std::vector<float> a = randomValues(m * s.k, 3);
    std::vector<float> c(static_cast<size_t>(m * n));
    onnxgraph::ThreadBudgetScope budget(static_cast<size_t>(state.range(1)));
    onnxgraph::QuantizedRowsBuffer rows;
    onnxgraph::IntegerProductOutput out;
    out.c = c.data();
    out.rowStride = n;
    for (auto _ : state) {
        onnxgraph::integerProduct(onnxgraph::quantizeRows(m, s.k, a.data(), s.k, 1, *weights, rows), *weights, out,
                                  instructions);
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["macs"] = benchmark::Counter(
        static_cast<double>(m * n * s.k), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

// Packing 8-bit weights for that product, as every load of a quantized
// model does for each of its matrices: k x n codes (n x k when transposed,
// as a convolution's filters), signed or unsigned. "bytes" is codes packed
// per second.
void BM_IntegerPack(benchmark::State& state) {
    const int64_t k = state.range(0), n = state.range(1);
    const bool transposed = state.range(2) != 0, isUnsigned = state.range(3) != 0;
    onnxgraph::Tensor codes(isUnsigned ? onnxgraph::ElementType::UInt8 : onnxgraph::ElementType::Int8,
                            transposed ? onnxgraph::Shape{n, k} : onnxgraph::Shape{k, n});
    std::mt19937 generator(5);
    for (int64_t i = 0; i < codes.count(); ++i) codes.data<uint8_t>()[i] = static_cast<uint8_t>(generator());
    const std::vector<float> scales(static_cast<size_t>(n), 0.01f);
    const std::vector<int32_t> zeros(static_cast<size_t>(n), isUnsigned ? 128 : 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(onnxgraph::QuantizedMatrix::pack(codes, transposed, scales.data(), zeros.data(), 0));
    state.counters["bytes"] = benchmark::Counter(
        static_cast<double>(k * n), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1024);
}

void integerCases(benchmark::internal::Benchmark* b) {
    for (int instructions = 0; instructions <= static_cast<int>(onnxgraph::IntegerInstructions::amx); ++instructions)
        for (int threads : {1, 4, 8})
            for (int i = 0; i < 5; ++i) b->Args({i, threads, instructions});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void allShapes(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(std::size(shapes)); ++i) b->Arg(i);
    b->Unit(benchmark::kMillisecond);
}

void allShapesAndBudgets(benchmark::internal::Benchmark* b) {
    for (int threads : {1, 4, 8})
        for (int i = 0; i < static_cast<int>(std::size(shapes)); ++i) b->Args({i, threads});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_OpenBlas)->Apply(allShapes);
BENCHMARK(BM_SplitOpenBlas)->Apply(allShapesAndBudgets);
BENCHMARK(BM_Packed)->Apply(allShapesAndBudgets);
BENCHMARK(BM_PackedSideBySide)->Apply(allShapes)->UseManualTime();
BENCHMARK(BM_Integer)->Apply(integerCases);
BENCHMARK(BM_IntegerPack)
    ->Args({1024, 4096, 0, 0})
    ->Args({4096, 1024, 0, 1})
    ->Args({1024, 1024, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
