// The product kernel against three inference libraries Debian packages, on the
// shapes of a conformer-style block (188 frames, width 1024, feed-forward 4096;
// the pointwise convolutions have the weights on the left): OpenBLAS called
// directly, the general product split over the pool, the packed kernel, oneDNN
// (matmul and inner product, weights reordered once into the layout the
// primitive asks for), XNNPACK (a fully-connected operator, which packs its
// weights when created) and BLIS (bli_sgemm; it has no way to keep a packed
// operand, so it packs on every call), each on 1 and 4 threads. Rates are
// GFLOP/s (counter "flops", two per multiply-add); counter "maxdiff" is the
// largest absolute difference from the packed kernel's result on one thread.
// Times are wall-clock; the CPU column is the whole process's (every thread,
// spinning ones included).
//
// Built only with -DLORVANE_PRODUCT_LIBRARY_COMPARISON=ON and run by
// Benchmarks/CoreML/product-library-comparison; nothing of the product links
// these libraries.
#include "../ProductShapes.h"
#include "Platform/ONNX/Detail/PackedProduct.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <map>
#include <memory>
#include <omp.h>
#include <oneapi/dnnl/dnnl.hpp>
#include <pthreadpool.h>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <xnnpack.h>

// BLIS installs its own cblas.h beside blis.h; only the latter is wanted here.
#include <x86_64-linux-gnu/blis-openmp/blis.h>

#include <benchmark/benchmark.h>

namespace {

const auto& shapes = blockProductShapes;
constexpr int rightShapes = 3;

// The feed-forward's chain MatMul -> Add -> Swish, for the variants with an epilogue.
enum Epilogue { plain = 0, biasSwish = 1 };

// The operands of a shape: a is m x k, b is k x n (row-major); the weights are
// a when they are on the left, else b. The bias has n values.
struct Operands {
    std::vector<float> a, b, bias;
};

const Operands& operands(int shape) {
    static std::map<int, Operands> cache;
    auto found = cache.find(shape);
    if (found != cache.end()) return found->second;
    const ProductShape& s = shapes[shape];
    return cache[shape] = Operands{randomValues(s.m * s.k, 1), randomValues(s.k * s.n, 2), randomValues(s.n, 3)};
}

std::shared_ptr<const onnxgraph::PackedMatrix> packWeights(const ProductShape& s, const Operands& o) {
    using Side = onnxgraph::PackedMatrix::Side;
    return s.weightsLeft ? onnxgraph::PackedMatrix::pack(Side::left, o.a.data(), s.m, s.k)
                         : onnxgraph::PackedMatrix::pack(Side::right, o.b.data(), s.k, s.n);
}

void packedRun(const ProductShape& s, const Operands& o, const onnxgraph::PackedMatrix& packed, Epilogue epilogue,
               float* c) {
    if (s.weightsLeft) {
        onnxgraph::packedLeftProduct(packed, s.n, o.b.data(), s.n, c, s.n);
        return;
    }
    onnxgraph::ProductEpilogue fused;
    if (epilogue == biasSwish) fused = {o.bias.data(), onnxgraph::ProductActivation::swish};
    onnxgraph::packedProduct(s.m, o.a.data(), s.k, packed, c, s.n, fused);
}

// The packed kernel's result on one thread: what every other row is checked against.
const std::vector<float>& reference(int shape, Epilogue epilogue) {
    static std::map<std::pair<int, int>, std::vector<float>> cache;
    auto found = cache.find({shape, epilogue});
    if (found != cache.end()) return found->second;
    const ProductShape& s = shapes[shape];
    const Operands& o = operands(shape);
    onnxgraph::ThreadBudgetScope budget(1);
    std::vector<float> c(static_cast<size_t>(s.m * s.n));
    packedRun(s, o, *packWeights(s, o), epilogue, c.data());
    return cache[{shape, epilogue}] = std::move(c);
}

void report(benchmark::State& state, const ProductShape& s, int shape, Epilogue epilogue, const std::vector<float>& c) {
    state.counters["flops"] =
        benchmark::Counter(2.0 * static_cast<double>(s.m * s.n * s.k), benchmark::Counter::kIsIterationInvariantRate,
                           benchmark::Counter::kIs1000);
    const std::vector<float>& expected = reference(shape, epilogue);
    double difference = 0;
    for (size_t i = 0; i < c.size(); ++i)
        difference = std::max(difference, static_cast<double>(std::fabs(c[i] - expected[i])));
    if (!std::isfinite(difference)) difference = std::numeric_limits<double>::infinity();
    state.counters["maxdiff"] = difference;
}

void setOpenMpThreads(int threads) {
    omp_set_num_threads(threads);
    bli_thread_set_num_threads(threads);
}

// ---- OpenBLAS and our own kernels ----

void BM_OpenBlas(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    const ProductShape& s = shapes[shape];
    const Operands& o = operands(shape);
    openblas_set_num_threads(static_cast<int>(state.range(1)));
    std::vector<float> c(static_cast<size_t>(s.m * s.n));
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(s.m), static_cast<int>(s.n),
                    static_cast<int>(s.k), 1.0f, o.a.data(), static_cast<int>(s.k), o.b.data(), static_cast<int>(s.n),
                    0.0f, c.data(), static_cast<int>(s.n));
        benchmark::DoNotOptimize(c.data());
    }
    openblas_set_num_threads(1);  // the split product expects it single-threaded
    report(state, s, shape, plain, c);
}

void BM_Split(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    const ProductShape& s = shapes[shape];
    const Operands& o = operands(shape);
    openblas_set_num_threads(1);
    onnxgraph::ThreadBudgetScope budget(static_cast<size_t>(state.range(1)));
    std::vector<float> c(static_cast<size_t>(s.m * s.n));
    for (auto _ : state) {
        onnxgraph::matrixProduct(false, false, s.m, s.n, s.k, 1.0f, o.a.data(), s.k, o.b.data(), s.n, 0.0f, c.data(),
                                 s.n);
        benchmark::DoNotOptimize(c.data());
    }
    report(state, s, shape, plain, c);
}

void BM_Packed(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    const ProductShape& s = shapes[shape];
    const Operands& o = operands(shape);
    const auto epilogue = static_cast<Epilogue>(state.range(2));
    onnxgraph::ThreadBudgetScope budget(static_cast<size_t>(state.range(1)));
    const auto packed = packWeights(s, o);
    std::vector<float> c(static_cast<size_t>(s.m * s.n));
    for (auto _ : state) {
        packedRun(s, o, *packed, epilogue, c.data());
        benchmark::DoNotOptimize(c.data());
    }
    report(state, s, shape, epilogue, c);
}

// ---- oneDNN ----

dnnl::engine& oneDnnEngine() {
    static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

// Weights given in `given`, reordered once into the layout the primitive asks for.
dnnl::memory placedWeights(const dnnl::memory::desc& wanted, const dnnl::memory::desc& given, const float* data,
                           dnnl::stream& stream) {
    dnnl::memory user(given, oneDnnEngine(), const_cast<float*>(data));
    if (wanted == given) return user;
    dnnl::memory placed(wanted, oneDnnEngine());
    dnnl::reorder(user, placed).execute(stream, user, placed);
    stream.wait();
    return placed;
}

// A matmul of `rows` rows of the shape: right weights in the layout the
// primitive picks, left weights as they lie; with a bias, swish follows.
dnnl::matmul::primitive_desc matMulDescription(const ProductShape& s, int64_t rows, bool withBias) {
    using tag = dnnl::memory::format_tag;
    using dt = dnnl::memory::data_type;
    const dnnl::memory::desc src({rows, s.k}, dt::f32, tag::ab), dst({rows, s.n}, dt::f32, tag::ab);
    const dnnl::memory::desc weightsWanted({s.k, s.n}, dt::f32, s.weightsLeft ? tag::ab : tag::any);
    dnnl::primitive_attr attributes;
    if (!withBias) return {dnnl::matmul::desc(src, weightsWanted, dst), attributes, oneDnnEngine()};
    dnnl::post_ops ops;
    ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_swish, 1.0f, 0.0f);
    attributes.set_post_ops(ops);
    const dnnl::memory::desc bias({1, s.n}, dt::f32, tag::ab);
    return {dnnl::matmul::desc(src, weightsWanted, bias, dst), attributes, oneDnnEngine()};
}

// The arguments of a matmul made by matMulDescription over the rows from
// `first` on, writing into c.
std::unordered_map<int, dnnl::memory> matMulArguments(const dnnl::matmul::primitive_desc& description,
                                                      const Operands& o, const ProductShape& s, int64_t first,
                                                      const dnnl::memory& weights, float* c, bool withBias) {
    std::unordered_map<int, dnnl::memory> arguments{
        {DNNL_ARG_SRC,
         dnnl::memory(description.src_desc(), oneDnnEngine(), const_cast<float*>(o.a.data() + first * s.k))},
        {DNNL_ARG_WEIGHTS, weights},
        {DNNL_ARG_DST, dnnl::memory(description.dst_desc(), oneDnnEngine(), c + first * s.n)}};
    if (withBias)
        arguments.emplace(DNNL_ARG_BIAS,
                          dnnl::memory(description.bias_desc(), oneDnnEngine(), const_cast<float*>(o.bias.data())));
    return arguments;
}

// Right weights: C (m x n) = A (m x k) * W (k x n), W reordered once into the
// primitive's layout. Left weights: C = W * X as it lies, W the source and X
// the primitive's weights, all plain row-major (computing the transpose
// instead, to keep W as the weights, needs strided source and destination, for
// which this build has only its reference implementation, a thousand times slower).
void BM_OneDnnMatMul(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    const ProductShape& s = shapes[shape];
    const Operands& o = operands(shape);
    const auto epilogue = static_cast<Epilogue>(state.range(2));
    setOpenMpThreads(static_cast<int>(state.range(1)));
    dnnl::stream stream(oneDnnEngine());
    const dnnl::memory::desc weightsGiven({s.k, s.n}, dnnl::memory::data_type::f32, dnnl::memory::format_tag::ab);
    const dnnl::matmul::primitive_desc primitiveDesc = matMulDescription(s, s.m, epilogue == biasSwish);
    const dnnl::matmul product(primitiveDesc);
    const dnnl::memory weights = placedWeights(primitiveDesc.weights_desc(), weightsGiven, o.b.data(), stream);
    std::vector<float> c(static_cast<size_t>(s.m * s.n));
    const auto arguments = matMulArguments(primitiveDesc, o, s, 0, weights, c.data(), epilogue == biasSwish);
    for (auto _ : state) {
        product.execute(stream, arguments);
        stream.wait();
        benchmark::DoNotOptimize(c.data());
    }
    state.SetLabel(primitiveDesc.impl_info_str());
    report(state, s, shape, epilogue, c);
}

// The matmul as the runtime would have to run it: single-threaded products
// over the task pool (oneDNN's own threads would run beside the pool), two
// blocks of rows of C per thread, each block its own primitive. Right weights
// are reordered once and shared by the blocks; left weights give each block
// its rows. (Blocks of columns instead write C through a stride, for which
// this build leaves its fast path for a general one.)
void BM_OneDnnPoolBlocks(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    const ProductShape& s = shapes[shape];
    const Operands& o = operands(shape);
    const int threads = static_cast<int>(state.range(1));
    const auto epilogue = static_cast<Epilogue>(state.range(2));
    const bool withBias = epilogue == biasSwish && !s.weightsLeft;
    setOpenMpThreads(1);
    const int64_t height = (s.m / (2 * threads) + 3) / 4 * 4;
    struct Block {
        dnnl::stream stream;
        dnnl::matmul product;
        std::unordered_map<int, dnnl::memory> arguments;
    };
    std::vector<Block> blocks;
    std::vector<std::pair<dnnl::memory::desc, dnnl::memory>> reordered;  // right weights, by layout
    std::vector<float> c(static_cast<size_t>(s.m * s.n));
    std::string implementation;
    const dnnl::memory::desc weightsGiven({s.k, s.n}, dnnl::memory::data_type::f32, dnnl::memory::format_tag::ab);
    for (int64_t first = 0; first < s.m; first += height) {
        const dnnl::matmul::primitive_desc primitiveDesc =
            matMulDescription(s, std::min(height, s.m - first), withBias);
        implementation = primitiveDesc.impl_info_str();
        Block block{dnnl::stream(oneDnnEngine()), dnnl::matmul(primitiveDesc), {}};
        auto same = std::find_if(reordered.begin(), reordered.end(),
                                 [&](const auto& entry) { return entry.first == primitiveDesc.weights_desc(); });
        if (same == reordered.end()) {
            reordered.emplace_back(primitiveDesc.weights_desc(),
                                   placedWeights(primitiveDesc.weights_desc(), weightsGiven, o.b.data(), block.stream));
            same = std::prev(reordered.end());
        }
        block.arguments = matMulArguments(primitiveDesc, o, s, first, same->second, c.data(), withBias);
        blocks.push_back(std::move(block));
    }
    onnxgraph::ThreadBudgetScope budget(static_cast<size_t>(threads));
    for (auto _ : state) {
        onnxgraph::parallelRange(static_cast<int64_t>(blocks.size()), 1, [&](int64_t first, int64_t last) {
            omp_set_num_threads(1);  // this thread's own setting; pool threads start with the default
            for (int64_t i = first; i < last; ++i) {
                blocks[i].product.execute(blocks[i].stream, blocks[i].arguments);
                blocks[i].stream.wait();
            }
        });
        benchmark::DoNotOptimize(c.data());
    }
    state.SetLabel(implementation + " x" + std::to_string(blocks.size()) + ", " + std::to_string(reordered.size()) +
                   " weight layout(s)");
    report(state, s, shape, epilogue, c);
}

// Right weights only: dst (m x n) = src (m x k) * W, the weights given as
// (k x n), that is "io" in the primitive's output x input terms.
void BM_OneDnnInnerProduct(benchmark::State& state) {
    using tag = dnnl::memory::format_tag;
    using dt = dnnl::memory::data_type;
    const int shape = static_cast<int>(state.range(0));
    const ProductShape& s = shapes[shape];
    const Operands& o = operands(shape);
    const auto epilogue = static_cast<Epilogue>(state.range(2));
    setOpenMpThreads(static_cast<int>(state.range(1)));
    dnnl::stream stream(oneDnnEngine());
    const dnnl::memory::desc src({s.m, s.k}, dt::f32, tag::nc), dst({s.m, s.n}, dt::f32, tag::nc);
    const dnnl::memory::desc weightsGiven({s.n, s.k}, dt::f32, tag::io), weightsAny({s.n, s.k}, dt::f32, tag::any);
    const dnnl::memory::desc biasDesc({s.n}, dt::f32, tag::x);
    dnnl::primitive_attr attributes;
    std::unique_ptr<dnnl::inner_product_forward::desc> description;
    if (epilogue == biasSwish) {
        dnnl::post_ops ops;
        ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_swish, 1.0f, 0.0f);
        attributes.set_post_ops(ops);
        description = std::make_unique<dnnl::inner_product_forward::desc>(dnnl::prop_kind::forward_inference, src,
                                                                          weightsAny, biasDesc, dst);
    } else {
        description = std::make_unique<dnnl::inner_product_forward::desc>(dnnl::prop_kind::forward_inference, src,
                                                                          weightsAny, dst);
    }
    const dnnl::inner_product_forward::primitive_desc primitiveDesc(*description, attributes, oneDnnEngine());
    const dnnl::inner_product_forward product(primitiveDesc);
    const dnnl::memory weights = placedWeights(primitiveDesc.weights_desc(), weightsGiven, o.b.data(), stream);
    // The primitive may want the source in a blocked layout too; then it is
    // reordered on every call, as the activations would be.
    dnnl::memory userSource(src, oneDnnEngine(), const_cast<float*>(o.a.data()));
    const bool reorderSource = primitiveDesc.src_desc() != src;
    dnnl::memory source = reorderSource ? dnnl::memory(primitiveDesc.src_desc(), oneDnnEngine()) : userSource;
    std::vector<float> c(static_cast<size_t>(s.m * s.n));
    std::unordered_map<int, dnnl::memory> arguments{{DNNL_ARG_SRC, source},
                                                    {DNNL_ARG_WEIGHTS, weights},
                                                    {DNNL_ARG_DST, dnnl::memory(dst, oneDnnEngine(), c.data())}};
    if (epilogue == biasSwish)
        arguments.emplace(DNNL_ARG_BIAS, dnnl::memory(biasDesc, oneDnnEngine(), const_cast<float*>(o.bias.data())));
    const dnnl::reorder sourceReorder = reorderSource ? dnnl::reorder(userSource, source) : dnnl::reorder();
    for (auto _ : state) {
        if (reorderSource) sourceReorder.execute(stream, userSource, source);
        product.execute(stream, arguments);
        stream.wait();
        benchmark::DoNotOptimize(c.data());
    }
    state.SetLabel(primitiveDesc.impl_info_str());
    report(state, s, shape, epilogue, c);
}

// ---- XNNPACK ----

void transpose(const float* in, int64_t rows, int64_t columns, float* out) {
    constexpr int64_t tile = 32;
    for (int64_t r0 = 0; r0 < rows; r0 += tile)
        for (int64_t c0 = 0; c0 < columns; c0 += tile)
            for (int64_t r = r0; r < std::min(rows, r0 + tile); ++r)
                for (int64_t c = c0; c < std::min(columns, c0 + tile); ++c) out[c * rows + r] = in[r * columns + c];
}

// The operator is created (and packs the weights) once. Its input is a batch
// of rows of channels, so with the weights on the left the other operand is
// transposed in and the result transposed out on every call (timed).
void BM_Xnnpack(benchmark::State& state) {
    static const bool initialized = xnn_initialize(nullptr) == xnn_status_success;
    if (!initialized) {
        state.SkipWithError("xnn_initialize failed");
        return;
    }
    const int shape = static_cast<int>(state.range(0));
    const ProductShape& s = shapes[shape];
    const Operands& o = operands(shape);
    const int threads = static_cast<int>(state.range(1));
    std::unique_ptr<pthreadpool, decltype(&pthreadpool_destroy)> pool(
        threads > 1 ? pthreadpool_create(static_cast<size_t>(threads)) : nullptr, &pthreadpool_destroy);
    // Rows of the batch and channels in and out. Left weights (m x k) are
    // already out x in, the operator's own layout; right ones (k x n) are in x out.
    const int64_t batch = s.weightsLeft ? s.n : s.m;
    const int64_t in = s.k, out = s.weightsLeft ? s.m : s.n;
    xnn_operator_t op = nullptr;
    const float infinity = std::numeric_limits<float>::infinity();
    if (xnn_create_fully_connected_nc_f32(static_cast<size_t>(in), static_cast<size_t>(out), static_cast<size_t>(in),
                                          static_cast<size_t>(out), s.weightsLeft ? o.a.data() : o.b.data(), nullptr,
                                          -infinity, infinity, s.weightsLeft ? 0 : XNN_FLAG_TRANSPOSE_WEIGHTS,
                                          &op) != xnn_status_success) {
        state.SkipWithError("xnn_create_fully_connected_nc_f32 failed");
        return;
    }
    std::unique_ptr<xnn_operator, decltype(&xnn_delete_operator)> owned(op, &xnn_delete_operator);
    std::vector<float> c(static_cast<size_t>(s.m * s.n));
    std::vector<float> input(s.weightsLeft ? static_cast<size_t>(batch * in) : 0);
    std::vector<float> output(s.weightsLeft ? static_cast<size_t>(batch * out) : 0);
    const float* source = s.weightsLeft ? input.data() : o.a.data();
    float* destination = s.weightsLeft ? output.data() : c.data();
    if (xnn_setup_fully_connected_nc_f32(op, static_cast<size_t>(batch), source, destination, pool.get()) !=
        xnn_status_success) {
        state.SkipWithError("xnn_setup_fully_connected_nc_f32 failed");
        return;
    }
    for (auto _ : state) {
        if (s.weightsLeft) transpose(o.b.data(), s.k, s.n, input.data());
        xnn_run_operator(op, pool.get());
        if (s.weightsLeft) transpose(output.data(), batch, out, c.data());
        benchmark::DoNotOptimize(c.data());
    }
    report(state, s, shape, plain, c);
}

// ---- BLIS ----

void BM_Blis(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    const ProductShape& s = shapes[shape];
    const Operands& o = operands(shape);
    setOpenMpThreads(static_cast<int>(state.range(1)));
    std::vector<float> c(static_cast<size_t>(s.m * s.n));
    float one = 1.0f, zero = 0.0f;
    for (auto _ : state) {
        bli_sgemm(BLIS_NO_TRANSPOSE, BLIS_NO_TRANSPOSE, s.m, s.n, s.k, &one, const_cast<float*>(o.a.data()), s.k, 1,
                  const_cast<float*>(o.b.data()), s.n, 1, &zero, c.data(), s.n, 1);
        benchmark::DoNotOptimize(c.data());
    }
    report(state, s, shape, plain, c);
}

// ---- registration ----

void everyShape(benchmark::internal::Benchmark* b) {
    for (int threads : {1, 4})
        for (int i = 0; i < static_cast<int>(std::size(shapes)); ++i) b->Args({i, threads, plain});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

void everyShapeAndEpilogue(benchmark::internal::Benchmark* b) {
    everyShape(b);
    for (int threads : {1, 4})
        for (int i = 0; i < rightShapes; ++i) b->Args({i, threads, biasSwish});
}

void rightShapesAndEpilogues(benchmark::internal::Benchmark* b) {
    for (int epilogue : {plain, biasSwish})
        for (int threads : {1, 4})
            for (int i = 0; i < rightShapes; ++i) b->Args({i, threads, epilogue});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

// Which library each cblas_sgemm call reaches: BLIS exports one too, and the
// OpenBLAS rows must not measure it.
std::string libraryOf(const void* symbol) {
    Dl_info info{};
    return dladdr(symbol, &info) && info.dli_fname ? info.dli_fname : "?";
}

}  // namespace

BENCHMARK(BM_OpenBlas)->Apply(everyShape);
BENCHMARK(BM_Split)->Apply(everyShape);
BENCHMARK(BM_Packed)->Apply(everyShapeAndEpilogue);
BENCHMARK(BM_OneDnnMatMul)->Apply(everyShapeAndEpilogue);
BENCHMARK(BM_OneDnnPoolBlocks)->Apply(everyShapeAndEpilogue);
BENCHMARK(BM_OneDnnInnerProduct)->Apply(rightShapesAndEpilogues);
BENCHMARK(BM_Xnnpack)->Apply(everyShape);
BENCHMARK(BM_Blis)->Apply(everyShape);

int main(int argc, char** argv) {
    const std::string openBlas = libraryOf(reinterpret_cast<const void*>(&cblas_sgemm));
    if (openBlas.find("openblas") == std::string::npos) {
        std::fprintf(stderr, "cblas_sgemm resolves to %s, not OpenBLAS\n", openBlas.c_str());
        return 1;
    }
    const char* coreType = std::getenv("OPENBLAS_CORETYPE");
    benchmark::AddCustomContext("OPENBLAS_CORETYPE", coreType ? coreType : "<unset>");
    benchmark::AddCustomContext("cblas_sgemm", openBlas);
    benchmark::AddCustomContext("openblas", openblas_get_config());
    const dnnl_version_t* version = dnnl_version();
    benchmark::AddCustomContext("onednn", std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                                              std::to_string(version->patch) + " cpu runtime " +
                                              std::to_string(version->cpu_runtime));
    benchmark::AddCustomContext("blis", std::string(bli_info_get_version_str()) + ", sgemm " +
                                            bli_info_get_gemm_ukr_impl_string(BLIS_NAT, BLIS_FLOAT) + " on " +
                                            bli_arch_string(bli_arch_query_id()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
