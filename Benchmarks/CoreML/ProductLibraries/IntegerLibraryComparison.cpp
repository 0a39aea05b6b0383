// The 8-bit product beside oneDNN's int8 matmul on the conformer block's
// shapes, as the block's quantized products run them: 188 rows of float
// activations quantized per run to unsigned 8-bit codes, signed 8-bit weights
// with one scale per output column, float results. The pointwise
// convolutions' filters are the transposed right operand here, so every shape
// has 188 rows. Each row's time includes quantizing the activations.
//
// Rows: our kernel with activations quantized per row (as the runtime runs
// it) and with one scale for the whole tensor (as DynamicQuantizeLinear
// gives it); oneDNN's matmul (u8 x s8, a zero point for the source and output
// scales per column given at run time: its 2.6 release takes no per-row
// source scale) on its own OpenMP threads and as one-thread blocks of rows on
// the task pool. Counter "ops" counts two per multiply-add; "error" is the
// largest difference from the product of the float activations with the
// dequantized weights, against that product's largest magnitude.
//
// Part of ProductLibraryComparison (same build switch and script).
#include "../ProductShapes.h"
#include "Platform/ONNX/Detail/IntegerProduct.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <omp.h>
#include <oneapi/dnnl/dnnl.hpp>
#include <random>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int64_t frames = 188;

// m x k activations, k x n codes with their column scales, and the float
// product of the activations with the dequantized codes, in double.
struct IntegerOperands {
    int64_t m = 0, k = 0, n = 0;
    std::vector<float> a;
    onnxgraph::Tensor codes;
    std::vector<float> scales;
    std::shared_ptr<const onnxgraph::QuantizedMatrix> packed;
    std::vector<double> expected;
    double largest = 0;
};

const IntegerOperands& integerOperands(int shape) {
    static std::map<int, IntegerOperands> cache;
    auto found = cache.find(shape);
    if (found != cache.end()) return found->second;
    const ProductShape& s = blockProductShapes[shape];
    IntegerOperands o;
    o.m = frames;
    o.k = s.k;
    o.n = s.weightsLeft ? s.m : s.n;
    o.a = randomValues(o.m * o.k, 3);
    const std::vector<float> weights = randomValues(o.k * o.n, 4);
    o.scales.assign(static_cast<size_t>(o.n), 0.0f);
    for (int64_t p = 0; p < o.k; ++p)
        for (int64_t j = 0; j < o.n; ++j) o.scales[j] = std::max(o.scales[j], std::fabs(weights[p * o.n + j]) / 127.0f);
    o.codes = onnxgraph::Tensor(onnxgraph::ElementType::Int8, {o.k, o.n});
    for (int64_t p = 0; p < o.k; ++p)
        for (int64_t j = 0; j < o.n; ++j)
            o.codes.data<int8_t>()[p * o.n + j] =
                static_cast<int8_t>(std::nearbyint(weights[p * o.n + j] / o.scales[j]));
    o.packed = onnxgraph::QuantizedMatrix::pack(o.codes, false, o.scales.data(), nullptr, 0);
    o.expected.assign(static_cast<size_t>(o.m * o.n), 0.0);
    for (int64_t r = 0; r < o.m; ++r)
        for (int64_t p = 0; p < o.k; ++p) {
            const double x = o.a[r * o.k + p];
            for (int64_t j = 0; j < o.n; ++j)
                o.expected[r * o.n + j] += x * o.codes.data<int8_t>()[p * o.n + j] * o.scales[j];
        }
    for (double v : o.expected) o.largest = std::max(o.largest, std::fabs(v));
    return cache[shape] = std::move(o);
}

void reportInteger(benchmark::State& state, const IntegerOperands& o, const std::vector<float>& c) {
    state.counters["ops"] =
        benchmark::Counter(2.0 * static_cast<double>(o.m * o.n * o.k), benchmark::Counter::kIsIterationInvariantRate,
                           benchmark::Counter::kIs1000);
    double difference = 0;
    for (size_t i = 0; i < c.size(); ++i) difference = std::max(difference, std::fabs(c[i] - o.expected[i]));
    state.counters["error"] = std::isfinite(difference) ? difference / o.largest : 1e9;
}

// ---- ours ----

void BM_Int8Ours(benchmark::State& state) {
    const IntegerOperands& o = integerOperands(static_cast<int>(state.range(0)));
    const bool perRow = state.range(2) == 0;
    onnxgraph::ThreadBudgetScope budget(static_cast<size_t>(state.range(1)));
    std::vector<float> c(static_cast<size_t>(o.m * o.n));
    onnxgraph::QuantizedRowsBuffer rows;
    onnxgraph::IntegerProductOutput out;
    out.c = c.data();
    out.rowStride = o.n;
    for (auto _ : state) {
        if (perRow) {
            onnxgraph::integerProduct(onnxgraph::quantizeRows(o.m, o.k, o.a.data(), o.k, 1, *o.packed, rows), *o.packed,
                                      out);
        } else {
            float lowest = 0, highest = 0, scale = 1;
            int32_t zero = 0;
            onnxgraph::rangeWithZero(o.a.data(), o.m * o.k, lowest, highest);
            onnxgraph::byteQuantization(lowest, highest, scale, zero);
            onnxgraph::integerProduct(
                onnxgraph::quantizeRowsTogether(scale, zero, o.m, o.k, o.a.data(), o.k, 1, *o.packed, rows), *o.packed,
                out);
        }
        benchmark::DoNotOptimize(c.data());
    }
    state.SetLabel(onnxgraph::integerInstructionsName(onnxgraph::bestIntegerInstructions()) +
                   (perRow ? ", per row" : ", per tensor"));
    reportInteger(state, o, c);
}

// ---- oneDNN ----

dnnl::engine& integerEngine() {
    static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

// A matmul of `rows` x k codes (u8, zero point given at run time) by the
// weights (s8, in the layout the primitive picks) into floats scaled per
// column by factors given at run time.
dnnl::matmul::primitive_desc integerMatMul(int64_t rows, int64_t k, int64_t n) {
    using tag = dnnl::memory::format_tag;
    using dt = dnnl::memory::data_type;
    const dnnl::memory::desc src({rows, k}, dt::u8, tag::ab), weights({k, n}, dt::s8, tag::any),
        dst({rows, n}, dt::f32, tag::ab);
    dnnl::primitive_attr attributes;
    attributes.set_output_scales(1 << 1, {DNNL_RUNTIME_F32_VAL});
    attributes.set_zero_points(DNNL_ARG_SRC, 0, {DNNL_RUNTIME_S32_VAL});
    return {dnnl::matmul::desc(src, weights, dst), attributes, integerEngine()};
}

// What one primitive over rows [first, first + rows) runs with: the source
// codes and the output lie in the caller's buffers; the zero point and the
// column factors are set before each run.
struct IntegerBlock {
    dnnl::stream stream;
    dnnl::matmul product;
    std::unordered_map<int, dnnl::memory> arguments;
};

IntegerBlock integerBlock(const dnnl::matmul::primitive_desc& description, const dnnl::memory& weights, uint8_t* codes,
                          float* c, int32_t* zero, float* factors, int64_t n) {
    using tag = dnnl::memory::format_tag;
    using dt = dnnl::memory::data_type;
    IntegerBlock block{dnnl::stream(integerEngine()), dnnl::matmul(description), {}};
    block.arguments = {
        {DNNL_ARG_SRC, dnnl::memory(description.src_desc(), integerEngine(), codes)},
        {DNNL_ARG_WEIGHTS, weights},
        {DNNL_ARG_DST, dnnl::memory(description.dst_desc(), integerEngine(), c)},
        {DNNL_ARG_ATTR_OUTPUT_SCALES, dnnl::memory({{n}, dt::f32, tag::x}, integerEngine(), factors)},
        {DNNL_ARG_ATTR_ZERO_POINTS | DNNL_ARG_SRC, dnnl::memory({{1}, dt::s32, tag::x}, integerEngine(), zero)}};
    return block;
}

// The weights reordered once into the layout `description` asks for.
dnnl::memory integerWeights(const dnnl::matmul::primitive_desc& description, const IntegerOperands& o) {
    using tag = dnnl::memory::format_tag;
    using dt = dnnl::memory::data_type;
    const dnnl::memory::desc given({o.k, o.n}, dt::s8, tag::ab);
    dnnl::memory user(given, integerEngine(), const_cast<int8_t*>(o.codes.data<int8_t>()));
    if (description.weights_desc() == given) return user;
    dnnl::memory placed(description.weights_desc(), integerEngine());
    dnnl::stream stream(integerEngine());
    dnnl::reorder(user, placed).execute(stream, user, placed);
    stream.wait();
    return placed;
}

// The activations' codes for one scale and zero point over the whole tensor,
// and the column factors (that scale times each column's).
struct TensorQuantization {
    std::vector<uint8_t> codes;
    std::vector<float> factors;
    int32_t zero = 0;
    float scale = 1;

    void measure(const IntegerOperands& o) {
        float lowest = 0, highest = 0;
        onnxgraph::rangeWithZero(o.a.data(), o.m * o.k, lowest, highest);
        onnxgraph::byteQuantization(lowest, highest, scale, zero);
        for (int64_t j = 0; j < o.n; ++j) factors[j] = scale * o.scales[j];
    }
};

// Threads: 0 runs one primitive on oneDNN's own OpenMP threads (state.range(1)
// of them); else one-thread primitives over blocks of rows, two a thread, on
// the task pool.
void BM_Int8OneDnn(benchmark::State& state) {
    const IntegerOperands& o = integerOperands(static_cast<int>(state.range(0)));
    const int threads = static_cast<int>(state.range(1));
    const bool onPool = state.range(2) != 0;
    omp_set_num_threads(onPool ? 1 : threads);
    TensorQuantization quantized;
    quantized.codes.assign(static_cast<size_t>(o.m * o.k), 0);
    quantized.factors.assign(static_cast<size_t>(o.n), 0.0f);
    std::vector<float> c(static_cast<size_t>(o.m * o.n));
    const int64_t height = onPool ? std::max<int64_t>(4, (o.m / (2 * threads) + 3) / 4 * 4) : o.m;
    std::vector<IntegerBlock> blocks;
    std::vector<std::pair<dnnl::memory::desc, dnnl::memory>> layouts;
    std::string implementation;
    for (int64_t first = 0; first < o.m; first += height) {
        const auto description = integerMatMul(std::min(height, o.m - first), o.k, o.n);
        implementation = description.impl_info_str();
        auto same = std::find_if(layouts.begin(), layouts.end(),
                                 [&](const auto& entry) { return entry.first == description.weights_desc(); });
        if (same == layouts.end()) {
            layouts.emplace_back(description.weights_desc(), integerWeights(description, o));
            same = std::prev(layouts.end());
        }
        blocks.push_back(integerBlock(description, same->second, quantized.codes.data() + first * o.k,
                                      c.data() + first * o.n, &quantized.zero, quantized.factors.data(), o.n));
    }
    onnxgraph::ThreadBudgetScope budget(static_cast<size_t>(onPool ? threads : 1));
    for (auto _ : state) {
        quantized.measure(o);
        onnxgraph::parallelRange(static_cast<int64_t>(blocks.size()), 1, [&](int64_t first, int64_t last) {
            if (onPool) omp_set_num_threads(1);  // this thread's own setting
            for (int64_t i = first; i < last; ++i) {
                const int64_t row = i * height, rows = std::min(height, o.m - row);
                onnxgraph::quantizeToBytes(o.a.data() + row * o.k, rows * o.k, quantized.scale, quantized.zero,
                                           quantized.codes.data() + row * o.k);
                blocks[i].product.execute(blocks[i].stream, blocks[i].arguments);
                blocks[i].stream.wait();
            }
        });
        benchmark::DoNotOptimize(c.data());
    }
    state.SetLabel(implementation + " x" + std::to_string(blocks.size()));
    reportInteger(state, o, c);
}

void integerCases(benchmark::internal::Benchmark* b) {
    for (int variant : {0, 1})
        for (int threads : {1, 4})
            for (int i = 0; i < static_cast<int>(std::size(blockProductShapes)); ++i) b->Args({i, threads, variant});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

}  // namespace

BENCHMARK(BM_Int8Ours)->Apply(integerCases);
BENCHMARK(BM_Int8OneDnn)->Apply(integerCases);
