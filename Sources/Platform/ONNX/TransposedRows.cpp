// Transposes of the last two axes merged with the work on rows next to them,
// in one split loop by bands of rows: a + Transpose(b), each band of the
// result's rows transposed from b and added to a's while it is in cache, and
// Transpose(LayerNormalization(x)), each band of x's rows normalised into a
// buffer of the thread's and transposed from it. Other types and shapes run
// the original nodes.
#include "Platform/ONNX/Detail/Broadcast.h"
#include "Platform/ONNX/Detail/GraphFusion.h"
#include "Platform/ONNX/Detail/KernelChain.h"
#include "Platform/ONNX/Detail/NormalizedRows.h"
#include "Platform/ONNX/Detail/TransposeTiles.h"
#include "Platform/ONNX/Detail/VectorArithmetic.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace onnxgraph {

namespace {

// Rows per block (of all the matrices' rows): 64 on one thread, which makes the fewest passes; on more,
// down to 16 until the blocks are at least two a thread, so that no thread
// is left without one (188 rows were three blocks of 64: a fourth thread and
// more had none, and the others took a third of the work each).
int64_t bandRows(int64_t rows) {
    const auto budget = static_cast<int64_t>(threadBudget());
    int64_t band = 64;
    if (budget > 1)
        while (band > 16 && rows < 2 * budget * band) band /= 2;
    return band;
}

// The shape of `shape` with its last two axes swapped.
Shape swappedLastTwo(Shape shape) {
    if (shape.size() >= 2) std::swap(shape[shape.size() - 1], shape[shape.size() - 2]);
    return shape;
}

// The transpose of the last two axes as its own kernel, for the original nodes.
std::shared_ptr<KernelChain> transposeChain(const NodeInfo& info, const Shape& perm, int input) {
    auto chain = std::make_shared<KernelChain>();
    Attributes transpose;
    transpose.values["perm"] = integersAttribute(perm);
    chain->add(info, "Transpose", std::move(transpose), {input});
    return chain;
}

KernelFunction makeTransposedAdd(const NodeInfo& info) {
    const Shape perm = info.attributes.integers("perm");
    auto unfused = transposeChain(info, perm, 1);
    unfused->add(info, "Add", {}, {0, KernelChain::resultOf(0)});
    return [unfused, perm](KernelContext& c) {
        const Tensor& a = c.input(0);
        const Tensor& b = c.input(1);
        const Shape shape = swappedLastTwo(b.shape());
        if (a.type() != ElementType::Float32 || b.type() != ElementType::Float32 || b.rank() < 2 ||
            perm.size() != b.rank() || a.shape() != shape) {
            unfused->run(c);
            return;
        }
        Tensor& out = c.output(0);
        out.resize(ElementType::Float32, shape);
        if (out.count() == 0) return;
        const int64_t rows = shape[shape.size() - 2], columns = shape.back(), matrix = rows * columns;
        const int64_t band = bandRows(out.count() / columns);
        const int64_t bands = (rows + band - 1) / band, matrices = out.count() / matrix;
        const float* pa = a.data<float>();
        const float* pb = b.data<float>();
        float* py = out.data<float>();
        parallelRange(matrices * bands, rowGrain(band * columns), [&](int64_t first, int64_t last) {
            for (int64_t block = first; block < last; ++block) {
                const int64_t m = block / bands, row = (block % bands) * band, count = std::min(band, rows - row);
                float* to = py + m * matrix + row * columns;
                transposeTiles(pb + m * matrix + row, rows, to, columns, count, columns, sizeof(float));
                vectorArithmetic(VectorOperation::add, pa + m * matrix + row * columns, 1, to, 1, to, count * columns);
            }
        });
    };
}

KernelFunction makeNormalizedTranspose(const NodeInfo& info) {
    const Shape perm = info.attributes.integers("perm");
    auto normalization = std::make_shared<const RowNormalization>(RowNormalization::fromNode(info, 1));
    if (!normalization->present()) info.fail("the merged normalisation has no scale");
    auto unfused = transposeChain(info, perm, 0);
    return [unfused, perm, normalization](KernelContext& c) {
        const Tensor& x = c.input(0);
        normalization->check(x);
        if (x.rank() < 2 || perm.size() != x.rank()) {
            const Tensor normalized = normalization->normalized(x);
            unfused->run(c, {&normalized});
            return;
        }
        Tensor& out = c.output(0);
        out.resize(ElementType::Float32, swappedLastTwo(x.shape()));
        if (out.count() == 0) return;
        const int64_t rows = x.shape()[x.rank() - 2], columns = x.shape().back(), matrix = rows * columns;
        const int64_t band = bandRows(out.count() / columns);
        const int64_t bands = (rows + band - 1) / band, matrices = out.count() / matrix;
        const RowNormalization::Rows given{normalization.get(), x.data<float>()};
        const RowSource source = normalization->source(given);
        float* py = out.data<float>();
        parallelRange(matrices * bands, rowGrain(band * columns), [&](int64_t first, int64_t last) {
            thread_local std::vector<float> made;
            made.resize(static_cast<size_t>(band * columns));
            for (int64_t block = first; block < last; ++block) {
                const int64_t m = block / bands, row = (block % bands) * band, count = std::min(band, rows - row);
                source.make(source.context, m * rows + row, count, made.data());
                transposeTiles(made.data(), columns, py + m * matrix + row, rows, columns, count, sizeof(float));
            }
        });
    };
}

}  // namespace

void registerTransposedRowsKernels(KernelRegistry& r) {
    r[transposedAddOperator] = {makeTransposedAdd};
    r[normalizedTransposeOperator] = {makeNormalizedTranspose};
}

}  // namespace onnxgraph
