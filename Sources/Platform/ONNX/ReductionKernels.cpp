// Reductions over axes, ArgMax and TopK.
#include "Platform/ONNX/Detail/Broadcast.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace onnxgraph {

namespace {

// The kinds of reduction that makeReduce runs. Max and min seed each result with minus and plus
// infinity so the first element always replaces the seed; sum and mean can take the fast path over
// the last axis.
enum class Reduction { sum, mean, max, min, l2 };

// Attributes are read once when the node is loaded, and the returned closure captures them by
// value, so each run only reads inputs and resizes outputs.
KernelFunction makeReduce(const NodeInfo& info, Reduction reduction) {
    // The axes moved from an attribute to an input in later operator sets.
    const int64_t inputSince = reduction == Reduction::sum ? 13 : 18;
    bool axesFromInput = info.opset >= inputSince;
    Shape attributeAxes = info.attributes.integers("axes");
    // When integersAtLoad succeeds for input 1, the kernel keeps using attributeAxes and never
    // reads input 1 at run time.
    if (axesFromInput && integersAtLoad(info, 1, attributeAxes)) axesFromInput = false;
    const bool keepDims = info.attributes.integer("keepdims", 1) != 0;
    const bool noopWithEmptyAxes = info.attributes.integer("noop_with_empty_axes", 0) != 0;
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        const int64_t rank = static_cast<int64_t>(x.rank());
        Shape axes = attributeAxes;
        // A missing axes input counts as empty axes.
        if (axesFromInput) axes = c.hasInput(1) ? c.input(1).integers() : Shape{};
        Tensor& out = c.output(0);
        // With empty axes, noop_with_empty_axes turns the node into a copy of its input.
        if (axes.empty() && noopWithEmptyAxes) {
            out = x.clone();
            return;
        }
        // If no axes are given (and the node is not a no-op), every axis starts out reduced;
        // otherwise none is marked until the loop below marks the listed ones. Listing the same
        // axis twice only marks it twice.
        InlineVector<bool, 8> reduced(static_cast<size_t>(rank), axes.empty());
        for (int64_t a : axes) reduced[static_cast<size_t>(normalizeAxis(a, rank))] = true;
        Shape kept, outShape;
        // kept keeps every axis and sets reduced ones to 1, while outShape drops them unless
        // keepdims is set. For example, shape [2,3,4] with axes {1} gives kept [2,1,4] and an
        // outShape of [2,1,4] or [2,4].
        for (int64_t d = 0; d < rank; ++d) {
            const bool r = reduced[static_cast<size_t>(d)];
            kept.push_back(r ? 1 : x.dim(static_cast<size_t>(d)));
            if (!r || keepDims) outShape.push_back(kept.back());
        }
        // Sums and means over the last axis alone of float32 rows (a step's
        // scores over its frames): each row summed in double in one pass, as
        // the general walk below sums such a row.
        const int64_t length = rank > 0 ? x.dim(static_cast<size_t>(rank - 1)) : 0;
        bool lastAxisOnly = x.type() == ElementType::Float32 && length > 0 &&
                            (reduction == Reduction::sum || reduction == Reduction::mean) &&
                            reduced[static_cast<size_t>(rank - 1)];
        // The fast path needs the last axis reduced and every other axis kept.
        for (int64_t d = 0; lastAxisOnly && d + 1 < rank; ++d) lastAxisOnly = !reduced[static_cast<size_t>(d)];
        if (lastAxisOnly) {
            out.resize(ElementType::Float32, outShape);
            const float* rows = x.data<float>();
            // The input is contiguous rows of `length` floats, and there is one output per row
            // whatever keepdims says. For example, [2,3,4] reduced over axis -1 gives 6 rows of 4.
            for (int64_t r = 0; r < out.count(); ++r, rows += length) {
                double sum = 0;
                for (int64_t i = 0; i < length; ++i) sum += rows[i];
                if (reduction == Reduction::mean) sum /= static_cast<double>(length);
                out.data<float>()[r] = static_cast<float>(sum);
            }
            return;
        }
        Tensor wide;
        // Non-float32 inputs are read through a float copy in `wide`. Their results go back to the
        // input's type through convertElements at the end.
        const bool direct = x.type() == ElementType::Float32;
        const float* px = asFloat(x, wide);
        const int64_t results = elementCount(kept);
        // One double accumulator per result, in scratch slot 0, reset below on every run.
        double* accumulator = c.scratch<double>(0, results);
        std::fill(accumulator, accumulator + results,
                  reduction == Reduction::max   ? -INFINITY
                  : reduction == Reduction::min ? INFINITY
                                                : 0.0);
        // Zeroing the strides of reduced axes sends every element along them to the same
        // accumulator slot.
        std::array<Shape, 1> strides{broadcastStrides(kept, x.shape())};
        for (int64_t d = 0; d < rank; ++d)
            if (reduced[static_cast<size_t>(d)]) strides[0][static_cast<size_t>(d)] = 0;
        // For each run of input elements, `in` is the offset in x, off[0] is the accumulator
        // offset and s[0] is the accumulator step per element.
        forEachRun<1>(
            x.shape(), strides,
            [&](int64_t in, const std::array<int64_t, 1>& off, int64_t length, const std::array<int64_t, 1>& s) {
                double* acc = accumulator + off[0];
                const float* xs = px + in;
                if (reduction == Reduction::max) {
                    for (int64_t i = 0; i < length; ++i) acc[i * s[0]] = std::max<double>(acc[i * s[0]], xs[i]);
                } else if (reduction == Reduction::min) {
                    for (int64_t i = 0; i < length; ++i) acc[i * s[0]] = std::min<double>(acc[i * s[0]], xs[i]);
                } else if (reduction == Reduction::l2) {
                    for (int64_t i = 0; i < length; ++i) acc[i * s[0]] += double(xs[i]) * double(xs[i]);
                } else if (s[0] == 0) {
                    double sum = 0;
                    for (int64_t i = 0; i < length; ++i) sum += xs[i];
                    *acc += sum;
                } else {
                    for (int64_t i = 0; i < length; ++i) acc[i * s[0]] += xs[i];
                }
            });
        if (reduction == Reduction::l2)
            for (int64_t i = 0; i < results; ++i) accumulator[i] = std::sqrt(accumulator[i]);
        if (reduction == Reduction::mean) {
            // Each result covers x.count() / results elements. For example, [2,3,4] over axis 1
            // gives 24 / 8, so each result is divided by 3. When there are no results, the guard
            // avoids dividing by zero and the loop does nothing.
            const int64_t reducedCount = results == 0 ? 0 : x.count() / results;
            for (int64_t i = 0; i < results; ++i) accumulator[i] /= static_cast<double>(reducedCount);
        }
        if (direct) {
            out.resize(ElementType::Float32, outShape);
            for (int64_t i = 0; i < results; ++i) out.data<float>()[i] = static_cast<float>(accumulator[i]);
        } else {
            out.resize(x.type(), outShape);
            convertElements(accumulator, ElementType::Double, out.raw(), x.type(), out.count());
        }
    };
}

KernelFunction makeArgMax(const NodeInfo& info) {
    const int64_t axisAttribute = info.attributes.integer("axis", 0);
    const bool keepDims = info.attributes.integer("keepdims", 1) != 0;
    const bool last = info.attributes.integer("select_last_index", 0) != 0;
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        const int64_t rank = static_cast<int64_t>(x.rank());
        const int64_t axis = normalizeAxis(axisAttribute, rank);
        // The input is viewed as [outer, length, inner], with element (o, k, i) at (o * length +
        // k) * inner + i. For example, [2,3,4] with axis 1 gives outer 2, length 3 and inner 4.
        int64_t outer = 1, inner = 1;
        const int64_t length = x.dim(static_cast<size_t>(axis));
        Shape outShape;
        for (int64_t d = 0; d < rank; ++d) {
            if (d < axis) outer *= x.dim(static_cast<size_t>(d));
            if (d > axis) inner *= x.dim(static_cast<size_t>(d));
            if (d != axis)
                outShape.push_back(x.dim(static_cast<size_t>(d)));
            else if (keepDims)
                outShape.push_back(1);
        }
        // An empty axis has no index to return, so it fails here instead of writing 0.
        if (length == 0) kernelFailure("ArgMax over an empty axis");
        Tensor wide;
        const float* px = asFloat(x, wide);
        Tensor& out = c.output(0);
        out.resize(ElementType::Int64, outShape);
        int64_t* py = out.data<int64_t>();
        for (int64_t o = 0; o < outer; ++o)
            for (int64_t i = 0; i < inner; ++i) {
                const float* xs = px + o * length * inner + i;
                int64_t best = 0;
                for (int64_t k = 1; k < length; ++k) {
                    const float v = xs[k * inner], b = xs[best * inner];
                    // A strict greater-than keeps the first of equal maxima, and select_last_index
                    // lets ties move the choice to the later index. A NaN compares false, so one
                    // after the current best is never picked.
                    if (v > b || (last && v == b)) best = k;
                }
                py[o * inner + i] = best;
            }
    };
}

KernelFunction makeTopK(const NodeInfo& info) {
    const int64_t axisAttribute = info.attributes.integer("axis", -1);
    const bool largest = info.attributes.integer("largest", 1) != 0;
    // Before operator set 10, k is an attribute; from then on it is the first element of input 1.
    const bool kFromAttribute = info.opset < 10;
    const int64_t attributeK = info.attributes.integer("k", 0);
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        const int64_t rank = static_cast<int64_t>(x.rank());
        const int64_t axis = normalizeAxis(axisAttribute, rank);
        const int64_t k = kFromAttribute ? attributeK : c.input(1).integerAt(0);
        const int64_t length = x.dim(static_cast<size_t>(axis));
        // k may be 0, which gives outputs with an empty axis. A k above the axis length fails.
        if (k < 0 || k > length)
            kernelFailure("k = " + std::to_string(k) + " is outside 0..." + std::to_string(length));
        int64_t outer = 1, inner = 1;
        for (int64_t d = 0; d < rank; ++d) {
            if (d < axis) outer *= x.dim(static_cast<size_t>(d));
            if (d > axis) inner *= x.dim(static_cast<size_t>(d));
        }
        Shape outShape = x.shape();
        outShape[static_cast<size_t>(axis)] = k;
        Tensor wide;
        const float* px = asFloat(x, wide);
        // Values are gathered as float and converted to the input's type once every position is
        // done, while indices go straight into output 1.
        Tensor values;
        values.resize(ElementType::Float32, outShape);
        Tensor& indices = c.output(1);
        indices.resize(ElementType::Int64, outShape);
        // One index buffer is reused for every position, and iota resets it before each sort.
        Shape order(static_cast<size_t>(length));
        for (int64_t o = 0; o < outer; ++o)
            for (int64_t i = 0; i < inner; ++i) {
                const float* xs = px + o * length * inner + i;
                std::iota(order.begin(), order.end(), 0);
                // Ties go to the lower index, which makes the order fixed even though partial_sort
                // is not stable.
                auto better = [&](int64_t a, int64_t b) {
                    const float va = xs[a * inner], vb = xs[b * inner];
                    if (va != vb) return largest ? va > vb : va < vb;
                    return a < b;
                };
                // Only the first k positions are sorted; the rest stay in an unspecified order.
                std::partial_sort(order.begin(), order.begin() + k, order.end(), better);
                for (int64_t j = 0; j < k; ++j) {
                    // The output axis has length k, so position j of (o, i) is at (o * k + j) *
                    // inner + i.
                    const int64_t at = (o * k + j) * inner + i;
                    values.data<float>()[at] = xs[order[static_cast<size_t>(j)] * inner];
                    indices.data<int64_t>()[at] = order[static_cast<size_t>(j)];
                }
            }
        Tensor& out = c.output(0);
        out.resize(x.type(), outShape);
        convertElements(values.raw(), ElementType::Float32, out.raw(), x.type(), values.count());
    };
}

// Running sums along one axis, optionally from the end and leaving each
// element's own value out.
KernelFunction makeCumSum(const NodeInfo& info) {
    const bool exclusive = info.attributes.integer("exclusive", 0) != 0;
    const bool reverse = info.attributes.integer("reverse", 0) != 0;
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        const int64_t rank = static_cast<int64_t>(x.rank());
        if (rank == 0) kernelFailure("CumSum needs at least one dimension");
        // The axis comes from input 1 at run time, so it can change between runs.
        const int64_t axis = normalizeAxis(c.input(1).integerAt(0), rank);
        int64_t outer = 1, inner = 1;
        for (int64_t d = 0; d < rank; ++d) {
            if (d < axis) outer *= x.dim(static_cast<size_t>(d));
            if (d > axis) inner *= x.dim(static_cast<size_t>(d));
        }
        const int64_t length = x.dim(static_cast<size_t>(axis));
        Tensor& out = c.output(0);
        out.resize(x.type(), x.shape());
        // 16-bit float types are refused. Other numeric types sum in their own type T through
        // dispatchNumeric, so integers wrap or truncate as T does.
        if (isHalfType(x.type())) kernelFailure("CumSum on 16-bit floats is not supported");
        dispatchNumeric(x.type(), [&](auto tag) {
            using T = decltype(tag);
            const T* px = x.data<T>();
            T* py = out.data<T>();
            for (int64_t o = 0; o < outer; ++o)
                for (int64_t i = 0; i < inner; ++i) {
                    T sum = T(0);
                    for (int64_t step = 0; step < length; ++step) {
                        // Reverse walks the axis from its end.
                        const int64_t k = reverse ? length - 1 - step : step;
                        const int64_t at = (o * length + k) * inner + i;
                        // Exclusive writes the sum before adding the element. For example, [1,2,3]
                        // gives [0,1,3] exclusive and [1,3,6] inclusive, and reverse inclusive
                        // gives [6,5,3].
                        if (exclusive) {
                            py[at] = sum;
                            sum = static_cast<T>(sum + px[at]);
                        } else {
                            sum = static_cast<T>(sum + px[at]);
                            py[at] = sum;
                        }
                    }
                }
        });
    };
}

// The mean over every spatial position of each channel: [N, C, ...] to [N, C, 1, ...].
void globalAveragePool(KernelContext& c) {
    const Tensor& x = c.input(0);
    if (x.type() != ElementType::Float32) kernelFailure("GlobalAveragePool needs float32");
    if (x.rank() < 2) kernelFailure("GlobalAveragePool needs a channel dimension");
    Shape shape = x.shape();
    for (size_t d = 2; d < shape.size(); ++d) shape[d] = 1;
    Tensor& out = c.output(0);
    out.resize(ElementType::Float32, shape);
    // A plane is one (n, c) pair, and area is the product of the spatial dimensions. For example,
    // [2,3,4,5] gives 6 planes of 20. A rank-2 input has an area of 1, so its output equals its
    // input.
    const int64_t planes = x.dim(0) * x.dim(1);
    const int64_t area = planes == 0 ? 0 : x.count() / planes;
    for (int64_t p = 0; p < planes; ++p) {
        double sum = 0;
        for (int64_t i = 0; i < area; ++i) sum += x.data<float>()[p * area + i];
        // A zero area gives NaN, the mean of nothing, instead of a division by zero.
        out.data<float>()[p] = area == 0 ? NAN : static_cast<float>(sum / static_cast<double>(area));
    }
}

}  // namespace

// Each name maps to a factory that builds a kernel from its node's attributes. GlobalAveragePool
// reads no attributes, so it returns the same function for every node.
void registerReductionKernels(KernelRegistry& r) {
    r["ReduceSum"] = {[](const NodeInfo& info) { return makeReduce(info, Reduction::sum); }};
    r["ReduceMean"] = {[](const NodeInfo& info) { return makeReduce(info, Reduction::mean); }};
    r["ReduceMax"] = {[](const NodeInfo& info) { return makeReduce(info, Reduction::max); }};
    r["ReduceMin"] = {[](const NodeInfo& info) { return makeReduce(info, Reduction::min); }};
    r["ReduceL2"] = {[](const NodeInfo& info) { return makeReduce(info, Reduction::l2); }};
    r["CumSum"] = {makeCumSum};
    r["GlobalAveragePool"] = {[](const NodeInfo&) -> KernelFunction { return globalAveragePool; }};
    r["ArgMax"] = {makeArgMax};
    r["TopK"] = {makeTopK};
}

}  // namespace onnxgraph
