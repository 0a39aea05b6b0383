// Element-wise indexing: GatherElements, ScatterND, and Trilu's triangle masks.
#include "Platform/ONNX/Detail/Broadcast.h"

#include <cstring>

namespace onnxgraph {

namespace {

// Every index read in this file passes through here, so the type check is repeated for each
// element; integer element types other than int32 and int64 fail.
int64_t indexAt(const Tensor& indices, int64_t i) {
    if (indices.type() != ElementType::Int64 && indices.type() != ElementType::Int32)
        kernelFailure("indices must be int32 or int64");
    return indices.integerAt(i);
}

// A negative index counts from the end; anything outside fails.
int64_t checkedIndex(int64_t index, int64_t extent) {
    // With an extent of 4, index -1 maps to 3, and -5 or 4 fail.
    if (index < -extent || index >= extent)
        kernelFailure("index " + std::to_string(index) + " is out of range for a dimension of " +
                      std::to_string(extent));
    return index < 0 ? index + extent : index;
}

// The axis is read once, when the node is built, and captured by value. Each output element copies
// the data element at its own coordinates, except on `axis`, where the coordinate comes from the
// index value. For data 2x3, axis 1 and indices [[2, 0]], the output is [[data[0][2],
// data[0][0]]].
KernelFunction makeGatherElements(const NodeInfo& info) {
    const int64_t axisAttribute = info.attributes.integer("axis", 0);
    return [=](KernelContext& c) {
        const Tensor& data = c.input(0);
        const Tensor& indices = c.input(1);
        const int64_t rank = static_cast<int64_t>(data.rank());
        if (rank == 0 || indices.rank() != data.rank()) kernelFailure("data and indices must have the same rank");
        const auto axis = static_cast<size_t>(normalizeAxis(axisAttribute, rank));
        // Off the axis, indices may be smaller than data but not larger, so `position[d]` stays a
        // valid data coordinate; along the axis any extent is allowed and each value is checked
        // instead.
        for (size_t d = 0; d < data.rank(); ++d)
            if (d != axis && indices.dim(d) > data.dim(d))
                kernelFailure("indices " + describeShape(indices.shape()) + " reach outside data " +
                              describeShape(data.shape()));
        Tensor& out = c.output(0);
        out.resize(data.type(), indices.shape());
        const size_t size = elementSize(data.type());
        const Shape dataStrides = contiguousStrides(data.shape());
        const auto* from = static_cast<const std::byte*>(data.raw());
        auto* to = static_cast<std::byte*>(out.raw());
        Shape position(indices.rank(), 0);
        // `position` tracks element `i`'s coordinates in row-major order, and the byte copy needs
        // no per-type code.
        for (int64_t i = 0; i < indices.count(); ++i) {
            int64_t offset = 0;
            for (size_t d = 0; d < position.size(); ++d)
                offset +=
                    (d == axis ? checkedIndex(indexAt(indices, i), data.dim(axis)) : position[d]) * dataStrides[d];
            std::memcpy(to + static_cast<size_t>(i) * size, from + static_cast<size_t>(offset) * size, size);
            // Odometer step, last axis first: in a 2x3 shape [0, 2] becomes [1, 0], and after the
            // final element every coordinate wraps to zero.
            for (size_t d = position.size(); d-- > 0;) {
                if (++position[d] < indices.dim(d)) break;
                position[d] = 0;
            }
        }
    };
}

enum class ScatterReduction { none, add, mul, max, min };

// The reduction name is checked when the node is built, so an unknown one fails before any kernel
// runs.
KernelFunction makeScatterND(const NodeInfo& info) {
    const std::string name = info.attributes.text("reduction", "none");
    ScatterReduction reduction = ScatterReduction::none;
    if (name == "add")
        reduction = ScatterReduction::add;
    else if (name == "mul")
        reduction = ScatterReduction::mul;
    else if (name == "max")
        reduction = ScatterReduction::max;
    else if (name == "min")
        reduction = ScatterReduction::min;
    else if (name != "none")
        info.fail("unknown reduction \"" + name + "\"");
    return [=](KernelContext& c) {
        const Tensor& data = c.input(0);
        const Tensor& indices = c.input(1);
        const Tensor& updates = c.input(2);
        if (updates.type() != data.type()) kernelFailure("updates and data differ in type");
        if (indices.rank() == 0) kernelFailure("indices need at least one dimension");
        // The last axis of `indices` gives how many leading data axes each tuple addresses; each
        // tuple selects a slice over the rest. Data 4x5x6 with indices 3x2 gives depth 2, 3 tuples
        // and slices of 6, so updates must hold 18 values.
        const int64_t depth = indices.dim(indices.rank() - 1);
        if (depth < 1 || depth > static_cast<int64_t>(data.rank())) kernelFailure("indices address too many axes");
        const int64_t tuples = indices.count() / depth;
        int64_t slice = 1;
        for (size_t d = static_cast<size_t>(depth); d < data.rank(); ++d) slice *= data.dim(d);
        if (updates.count() != tuples * slice) kernelFailure("updates do not fit the indices and data");
        Tensor& out = c.output(0);
        out.resize(data.type(), data.shape());  // from the context's buffers, not a fresh allocation
        // Untouched positions keep data's values; the size test skips the copy for empty data.
        if (data.byteSize()) std::memcpy(out.raw(), data.raw(), data.byteSize());
        // A slice spans the trailing axes, so its elements lie contiguous from the tuple's offset.
        const Shape strides = contiguousStrides(data.shape());
        // Tuples are applied in order, so repeated tuples combine: `add` sums their updates and
        // `none` keeps the last.
        auto scatter = [&](auto* target, const auto* source) {
            using T = std::remove_const_t<std::remove_pointer_t<decltype(source)>>;
            for (int64_t t = 0; t < tuples; ++t) {
                int64_t offset = 0;
                for (int64_t k = 0; k < depth; ++k)
                    offset += checkedIndex(indexAt(indices, t * depth + k), data.dim(static_cast<size_t>(k))) *
                              strides[static_cast<size_t>(k)];
                for (int64_t j = 0; j < slice; ++j) {
                    T& value = target[offset + j];
                    const T update = source[t * slice + j];
                    switch (reduction) {
                        case ScatterReduction::none: value = update; break;
                        // The cast brings back to `T` a sum that small integer types promote to
                        // `int`.
                        case ScatterReduction::add: value = static_cast<T>(value + update); break;
                        case ScatterReduction::mul: value = static_cast<T>(value * update); break;
                        case ScatterReduction::max: value = value < update ? update : value; break;
                        case ScatterReduction::min: value = update < value ? update : value; break;
                    }
                }
            }
        };
        // 16-bit floats can only be replaced, as bytes; a reduction on them fails.
        if (reduction == ScatterReduction::none || isHalfType(data.type())) {
            if (reduction != ScatterReduction::none) kernelFailure("reductions on 16-bit floats are not supported");
            // Plain replacement moves bytes whatever the type.
            const size_t size = elementSize(data.type());
            for (int64_t t = 0; t < tuples; ++t) {
                int64_t offset = 0;
                for (int64_t k = 0; k < depth; ++k)
                    offset += checkedIndex(indexAt(indices, t * depth + k), data.dim(static_cast<size_t>(k))) *
                              strides[static_cast<size_t>(k)];
                std::memcpy(static_cast<std::byte*>(out.raw()) + static_cast<size_t>(offset) * size,
                            static_cast<const std::byte*>(updates.raw()) + static_cast<size_t>(t * slice) * size,
                            static_cast<size_t>(slice) * size);
            }
            return;
        }
        dispatchNumeric(data.type(), [&](auto tag) {
            using T = decltype(tag);
            scatter(out.data<T>(), updates.data<T>());
        });
    };
}

// Keeps the upper (or lower) triangle of the last two dimensions, shifted by
// k diagonals; everything else becomes zero.
KernelFunction makeTrilu(const NodeInfo& info) {
    const bool upper = info.attributes.integer("upper", 1) != 0;
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        if (x.rank() < 2) kernelFailure("Trilu needs at least two dimensions");
        // The optional second input's first element gives k; when it is absent or empty, k is 0.
        const int64_t k = c.hasInput(1) && c.input(1).count() > 0 ? c.input(1).integerAt(0) : 0;
        Tensor& out = c.output(0);
        out.resize(x.type(), x.shape());
        const int64_t rows = x.dim(x.rank() - 2), columns = x.dim(x.rank() - 1);
        // A zero row or column count gives no matrices, which also keeps the division off zero.
        const int64_t matrices = rows * columns == 0 ? 0 : x.count() / (rows * columns);
        const size_t size = elementSize(x.type());
        const auto* from = static_cast<const std::byte*>(x.raw());
        auto* to = static_cast<std::byte*>(out.raw());
        for (int64_t m = 0; m < matrices; ++m)
            for (int64_t i = 0; i < rows; ++i)
                for (int64_t j = 0; j < columns; ++j) {
                    const size_t at = static_cast<size_t>((m * rows + i) * columns + j) * size;
                    // Upper with k = 1 zeroes the main diagonal ((0,0) has j - i = 0 < 1); lower
                    // with k = -1 keeps only what lies below it.
                    const bool kept = upper ? j - i >= k : j - i <= k;
                    if (kept)
                        std::memcpy(to + at, from + at, size);
                    else
                        std::memset(to + at, 0, size);
                }
    };
}

}  // namespace

// Each operator name maps to the factory that builds its kernel from a node; assigning replaces an
// earlier entry of the same name.
void registerIndexingKernels(KernelRegistry& r) {
    r["GatherElements"] = {makeGatherElements};
    r["ScatterND"] = {makeScatterND};
    r["Trilu"] = {makeTrilu};
}

}  // namespace onnxgraph
