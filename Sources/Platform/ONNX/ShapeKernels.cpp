// Operators that move, select or describe elements without arithmetic.
#include "Platform/ONNX/Detail/Broadcast.h"
#include "Platform/ONNX/Detail/TransposeTiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace onnxgraph {

namespace {

// The same walk over fewer dimensions: without those of size 1, and with
// neighbours merged where the source steps through them as one.
void simplifyWalk(Shape& shape, Shape& strides) {
    // Rebuilds the walk in place. A dimension of size 1 adds no offset, so it is dropped. A
    // dimension merges into the previous kept one when that one's stride equals this stride times
    // this size. Example: shape [2,3,1,4] with strides [12,4,0,1] drops the 1, merges 3 into 2 (12
    // == 4*3) to give [6]/[4], then merges 4 (4 == 1*4) to give [24]/[1]. The order in which
    // elements are visited stays the same.
    Shape keptShape, keptStrides;
    for (size_t d = 0; d < shape.size(); ++d) {
        if (shape[d] == 1) continue;
        if (!keptShape.empty() && keptStrides.back() == strides[d] * shape[d]) {
            keptShape.back() *= shape[d];
            keptStrides.back() = strides[d];
            continue;
        }
        keptShape.push_back(shape[d]);
        keptStrides.push_back(strides[d]);
    }
    shape = std::move(keptShape);
    strides = std::move(keptStrides);
}

// Rows of the source per parallel block of a transposed copy.
constexpr int64_t transposeBand = 64;

// A walk whose last dimension steps through the source while dimension
// `across` runs along it: tiles of the matrix those two span, for each place
// in the other dimensions.
void transposeWalk(const std::byte* from, const Shape& strides, std::byte* to, const Shape& shape, size_t across,
                   size_t size) {
    // toStrides describe the contiguous output, and `across` is the dimension whose source stride
    // is 1. Work is cut into places times bands. A place is one position in the dimensions other
    // than `across` and the last; a band is up to 64 rows of `across`. Example: shape [100,5] with
    // strides [1,100] gives 2 bands and 1 place, and the second band covers 36 rows.
    const size_t last = shape.size() - 1;
    const Shape toStrides = contiguousStrides(shape);
    const int64_t rows = shape[across], columns = shape[last];
    const int64_t bands = (rows + transposeBand - 1) / transposeBand;
    const int64_t places = elementCount(shape) / (rows * columns);
    // Each block number splits into a band (block % bands) and a place (block / bands). Blocks
    // write disjoint parts of the output, so they can run in parallel.
    parallelRange(places * bands, rowGrain(transposeBand * columns), [&](int64_t first, int64_t end) {
        for (int64_t block = first; block < end; ++block) {
            const int64_t band = block % bands;
            // The band's source offset needs no stride factor because strides[across] is 1. The
            // destination moves by whole rows of `across`.
            int64_t fromOffset = band * transposeBand, toOffset = band * transposeBand * toStrides[across];
            // Decodes the place into indices of the remaining dimensions, from the innermost
            // outward, skipping `across`. Each index adds to both the source offset and the
            // destination offset.
            for (int64_t rest = block / bands, d = static_cast<int64_t>(last) - 1; d >= 0; --d) {
                const auto k = static_cast<size_t>(d);
                if (k == across) continue;
                fromOffset += (rest % shape[k]) * strides[k];
                toOffset += (rest % shape[k]) * toStrides[k];
                rest /= shape[k];
            }
            // Copies one tile: rows along `across` and columns along the last dimension. The last
            // band may be shorter than 64 rows, hence the min.
            transposeTiles(from + fromOffset * static_cast<int64_t>(size), strides[last],
                           to + toOffset * static_cast<int64_t>(size), toStrides[across],
                           std::min(transposeBand, rows - band * transposeBand), columns, size);
        }
    });
}

// Copies elements addressed by per-dimension source strides into `out`,
// which is contiguous with shape `shape`.
void gatherStrided(const Tensor& source, int64_t offset, Shape strides, Tensor& out, Shape shape) {
    // `shape` and `strides` are taken by value, so the simplifying below leaves the caller's
    // copies untouched. `offset` counts elements, not bytes.
    const size_t size = elementSize(source.type());
    // An empty result needs no read. This also keeps zero-size dimensions out of the simplifying
    // and the tiling below.
    if (elementCount(shape) == 0) return;
    simplifyWalk(shape, strides);
    const auto* from = static_cast<const std::byte*>(source.raw()) + static_cast<size_t>(offset) * size;
    // A contiguous block of the source (a slice of leading rows, a split
    // along the first dimension) is one copy.
    if (shape.empty() || (shape.size() == 1 && strides[0] == 1)) {
        std::memcpy(out.raw(), from, static_cast<size_t>(elementCount(shape)) * size);
        return;
    }
    // A transpose that moves the source's innermost dimension.
    const bool plainElements = size == 1 || size == 2 || size == 4 || size == 8;
    if (plainElements && strides.back() != 1)
        for (size_t d = 0; d + 1 < shape.size(); ++d)
            if (strides[d] == 1) {
                transposeWalk(from, strides, static_cast<std::byte*>(out.raw()), shape, d, size);
                return;
            }
    // General case. Elements move as unsigned integers of the same width, so no value is
    // converted. Each run gives an output offset `o`, a source offset, a length and a source step.
    // A unit step is one memcpy; any other step, including 0 from broadcasting, is copied element
    // by element.
    auto run = [&](auto tag) {
        using T = decltype(tag);
        const T* first = reinterpret_cast<const T*>(from);
        T* to = static_cast<T*>(out.raw());
        std::array<Shape, 1> s{strides};
        forEachRunInParallel<1>(
            shape, s,
            [&](int64_t o, const std::array<int64_t, 1>& off, int64_t length, const std::array<int64_t, 1>& step) {
                if (step[0] == 1)
                    std::memcpy(to + o, first + off[0], static_cast<size_t>(length) * sizeof(T));
                else
                    for (int64_t i = 0; i < length; ++i) to[o + i] = first[off[0] + i * step[0]];
            });
    };
    // Widths other than 1, 2, 4 or 8 bytes stop the kernel with a failure.
    switch (size) {
        case 1: run(uint8_t{}); break;
        case 2: run(uint16_t{}); break;
        case 4: run(uint32_t{}); break;
        case 8: run(uint64_t{}); break;
        default: kernelFailure("unsupported element size");
    }
}

// Whether a walk over `shape` with per-dimension source `strides` reads one
// contiguous run of the source, so its result can be a view.
bool readsOneRun(Shape shape, Shape strides) {
    // Uses the same merging as gatherStrided. A result that simplifies to nothing (all ones) or to
    // a single unit-stride dimension is one contiguous block, so a view at the start offset covers
    // it.
    simplifyWalk(shape, strides);
    return shape.empty() || (shape.size() == 1 && strides[0] == 1);
}

Shape axesInput(KernelContext& c, size_t index, const Shape& attribute, bool fromInput) {
    // The attribute is used as is when axes do not come from an input. A missing axes input gives
    // an empty list, which callers treat as their default.
    if (!fromInput) return attribute;
    return c.hasInput(index) ? c.input(index).integers() : Shape{};
}

KernelFunction makeReshape(const NodeInfo& info) {
    // With allowzero, a 0 in the target means a dimension of size 0 rather than a copy of the
    // input's dimension.
    const bool allowZero = info.attributes.integer("allowzero", 0) != 0;
    Shape target;
    // A target that is a constant at load is read once here. Otherwise input 1 is read on every
    // run.
    const bool targetKnown = info.hasInput(1) && integersAtLoad(info, 1, target);
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        Shape requested = targetKnown ? target : c.input(1).integers();
        Shape shape(requested.size());
        // `inferred` holds the index of the single -1, or -1 when there is none. `known` is the
        // product of every other target dimension.
        int64_t inferred = -1, known = 1;
        for (size_t i = 0; i < requested.size(); ++i) {
            int64_t d = requested[i];
            // Without allowzero, a 0 copies the input's dimension at the same index. That
            // dimension must exist.
            if (d == 0 && !allowZero) {
                if (i >= x.rank()) kernelFailure("Reshape copies a dimension the input lacks");
                d = x.dim(i);
            }
            if (d == -1) {
                if (inferred >= 0) kernelFailure("Reshape has more than one -1");
                inferred = static_cast<int64_t>(i);
                continue;
            }
            if (d < 0) kernelFailure("Reshape has a negative dimension");
            shape[i] = d;
            // Checked multiplication, so a product past int64 fails instead of wrapping.
            if (__builtin_mul_overflow(known, d, &known))
                kernelFailure("Reshape target " + describeShape(requested) + " is too large");
        }
        // Example: input [2,3,4] with target [0,-1] gives [2,?], known = 2, so the -1 becomes 24/2
        // = 12 and the result is [2,12]. A known product of 0, or one that does not divide the
        // count, cannot fix the -1.
        if (inferred >= 0) {
            if (known == 0 || x.count() % known)
                kernelFailure("cannot reshape " + describeShape(x.shape()) + " to " + describeShape(requested));
            shape[static_cast<size_t>(inferred)] = x.count() / known;
        }
        // Also catches a target without -1 whose product differs from the input's count.
        if (elementCount(shape) != x.count())
            kernelFailure("cannot reshape " + describeShape(x.shape()) + " to " + describeShape(shape));
        c.output(0) = x.reshaped(shape);
    };
}

KernelFunction makeSqueeze(const NodeInfo& info) {
    // From opset 13 the axes come from input 1, but a constant input read at load turns them back
    // into a fixed list.
    bool fromInput = info.opset >= 13;
    Shape attribute = info.attributes.integers("axes");
    if (fromInput && integersAtLoad(info, 1, attribute)) fromInput = false;
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        const int64_t rank = static_cast<int64_t>(x.rank());
        Shape axes = axesInput(c, 1, attribute, fromInput);
        InlineVector<bool, 8> drop(x.rank(), false);
        // No axes means every dimension of size 1 is dropped.
        if (axes.empty())
            for (size_t d = 0; d < x.rank(); ++d) drop[d] = x.dim(d) == 1;
        // Named axes must have size 1. Naming an axis twice just marks it twice.
        for (int64_t a : axes) {
            const auto d = static_cast<size_t>(normalizeAxis(a, rank));
            if (x.dim(d) != 1) kernelFailure("cannot squeeze a dimension of size " + std::to_string(x.dim(d)));
            drop[d] = true;
        }
        Shape shape;
        for (size_t d = 0; d < x.rank(); ++d)
            if (!drop[d]) shape.push_back(x.dim(d));
        c.output(0) = x.reshaped(shape);
    };
}

KernelFunction makeUnsqueeze(const NodeInfo& info) {
    bool fromInput = info.opset >= 13;
    Shape attribute = info.attributes.integers("axes");
    if (fromInput && integersAtLoad(info, 1, attribute)) fromInput = false;
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        Shape axes = axesInput(c, 1, attribute, fromInput);
        // Axes are positions in the output, so they are normalized against the output rank.
        // Example: input [3,4] with axes [0,-1] gives rank 4, inserted = [T,F,F,T], and the result
        // is [1,3,4,1].
        const int64_t rank = static_cast<int64_t>(x.rank() + axes.size());
        InlineVector<bool, 8> inserted(static_cast<size_t>(rank), false);
        for (int64_t a : axes) {
            const auto d = static_cast<size_t>(normalizeAxis(a, rank));
            // A repeated axis would leave the output with fewer inserted ones than axes, so it
            // fails.
            if (inserted[d]) kernelFailure("Unsqueeze names an axis twice");
            inserted[d] = true;
        }
        Shape shape;
        size_t next = 0;
        // Input dimensions fill the positions that are not inserted, in their original order.
        for (int64_t d = 0; d < rank; ++d) shape.push_back(inserted[static_cast<size_t>(d)] ? 1 : x.dim(next++));
        c.output(0) = x.reshaped(shape);
    };
}

KernelFunction makeFlatten(const NodeInfo& info) {
    const int64_t axisAttribute = info.attributes.integer("axis", 1);
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        const int64_t rank = static_cast<int64_t>(x.rank());
        // An axis equal to the rank is accepted as is, which makes the result [count, 1]. Any
        // other axis goes through normalizeAxis.
        const int64_t axis = axisAttribute == rank ? rank : normalizeAxis(axisAttribute, rank);
        int64_t outer = 1;
        // Example: input [2,3,4] with axis 1 gives outer = 2 and result [2,12]. Axis 0 gives
        // [1,24].
        for (int64_t d = 0; d < axis; ++d) outer *= x.dim(static_cast<size_t>(d));
        // A leading product of 0 makes the second dimension 0, so there is no division by zero.
        c.output(0) = x.reshaped({outer, outer == 0 ? 0 : x.count() / outer});
    };
}

KernelFunction makeTranspose(const NodeInfo& info) {
    const Shape permAttribute = info.attributes.integers("perm");
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        Shape perm = permAttribute;
        // With no perm, the dimensions are reversed.
        if (perm.empty())
            for (size_t d = x.rank(); d-- > 0;) perm.push_back(static_cast<int64_t>(d));
        if (perm.size() != x.rank()) kernelFailure("perm does not match the rank");
        // Output dimension d takes input dimension perm[d], along with that dimension's contiguous
        // stride. Example: input [2,3] with perm [1,0] gives shape [3,2] and strides [1,3].
        // gatherStrided then sends this through the tiled transpose.
        Shape own = contiguousStrides(x.shape());
        Shape shape(x.rank());
        Shape strides(x.rank());
        InlineVector<bool, 8> seen(x.rank(), false);
        for (size_t d = 0; d < x.rank(); ++d) {
            const auto from = static_cast<size_t>(normalizeAxis(perm[d], static_cast<int64_t>(x.rank())));
            if (seen[from]) kernelFailure("perm repeats an axis");
            seen[from] = true;
            shape[d] = x.dim(from);
            strides[d] = own[from];
        }
        Tensor& out = c.output(0);
        out.resize(x.type(), shape);
        gatherStrided(x, 0, strides, out, shape);
    };
}

KernelFunction makeConcat(const NodeInfo& info) {
    const int64_t axisAttribute = info.attributes.integer("axis", 0);
    return [=](KernelContext& c) {
        const Tensor& first = c.input(0);
        const int64_t rank = static_cast<int64_t>(first.rank());
        const auto axis = static_cast<size_t>(normalizeAxis(axisAttribute, rank));
        Shape shape = first.shape();
        // The concat axis is summed over every input, the first one included, so it starts at 0.
        shape[axis] = 0;
        for (size_t i = 0; i < c.inputCount(); ++i) {
            const Tensor& t = c.input(i);
            // All other dimensions must match the first input's. Because of that, every input's
            // count divides evenly by `outer`.
            if (t.type() != first.type() || t.rank() != first.rank())
                kernelFailure("Concat inputs differ in type or rank");
            for (size_t d = 0; d < t.rank(); ++d)
                if (d != axis && t.dim(d) != first.dim(d))
                    kernelFailure("Concat inputs " + describeShape(first.shape()) + " and " + describeShape(t.shape()) +
                                  " do not fit");
            if (__builtin_add_overflow(shape[axis], t.dim(axis), &shape[axis]))
                kernelFailure("Concat result is too large");
        }
        Tensor& out = c.output(0);
        out.resize(first.type(), shape);
        int64_t outer = 1;
        // `outer` is the product of the dimensions before the axis. Each input adds one block to
        // each of these outer rows of the output.
        for (size_t d = 0; d < axis; ++d) outer *= shape[d];
        const size_t size = elementSize(first.type());
        // outRow is the byte length of one output row. The max avoids dividing by zero when some
        // leading dimension is 0.
        const size_t outRow = static_cast<size_t>(out.count() / std::max<int64_t>(outer, 1)) * size;
        size_t column = 0;
        for (size_t i = 0; i < c.inputCount(); ++i) {
            const Tensor& t = c.input(i);
            // Each input's block per row is written at byte offset `column` within every output
            // row. Example: inputs [2,3] and [2,5] on axis 1 give rows of 3 and 5 elements, and
            // the second input lands at column 3.
            const size_t row = outer == 0 ? 0 : static_cast<size_t>(t.count() / outer) * size;
            // An input with nothing along the axis (row 0) copies nothing but still leaves
            // `column` where it is.
            for (int64_t o = 0; o < outer && row; ++o)
                std::memcpy(static_cast<std::byte*>(out.raw()) + static_cast<size_t>(o) * outRow + column,
                            static_cast<const std::byte*>(t.raw()) + static_cast<size_t>(o) * row, row);
            column += row;
        }
    };
}

KernelFunction makeSplit(const NodeInfo& info) {
    const int64_t axisAttribute = info.attributes.integer("axis", 0);
    const Shape splitAttribute = info.attributes.integers("split");
    const bool fromInput = info.opset >= 13;
    const int64_t numOutputs = info.attributes.integer("num_outputs", 0);
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        const auto axis = static_cast<size_t>(normalizeAxis(axisAttribute, static_cast<int64_t>(x.rank())));
        const int64_t length = x.dim(axis);
        const int64_t parts = static_cast<int64_t>(c.outputCount());
        // From opset 13 the sizes come from an optional input; earlier they come from the split
        // attribute.
        Shape sizes = fromInput ? (c.hasInput(1) ? c.input(1).integers() : Shape{}) : splitAttribute;
        if (sizes.empty()) {
            // num_outputs, when set, gives the number of equal parts. Otherwise the number of
            // outputs does.
            const int64_t count = numOutputs > 0 ? numOutputs : parts;
            if (count == 0) kernelFailure("Split has no outputs");
            // Example: length 10 in 3 parts gives a chunk of 4 and sizes 4,4,2.
            const int64_t chunk = (length + count - 1) / count;  // the last part may be smaller
            for (int64_t i = 0; i < count; ++i)
                sizes.push_back(std::max<int64_t>(0, std::min(chunk, length - i * chunk)));
        }
        if (static_cast<int64_t>(sizes.size()) != parts)
            kernelFailure("Split has " + std::to_string(sizes.size()) + " sizes for " + std::to_string(parts) +
                          " outputs");
        int64_t total = 0;
        for (int64_t s : sizes) {
            // Each size must lie within the dimension, and all sizes together must cover it
            // exactly.
            if (s < 0 || s > length) kernelFailure("Split sizes must lie between 0 and the dimension");
            total += s;
        }
        if (total != length)
            kernelFailure("Split sizes add up to " + std::to_string(total) + ", not " + std::to_string(length));
        Shape strides = contiguousStrides(x.shape());
        // With nothing but ones before the axis, each part is a run of the
        // input, read where it lies.
        bool runs = true;
        // When every dimension before the axis is 1, a part is one contiguous block of the input
        // starting at start times the axis stride.
        for (size_t d = 0; d < axis; ++d) runs = runs && x.dim(d) == 1;
        int64_t start = 0;
        for (int64_t i = 0; i < parts; ++i) {
            Shape shape = x.shape();
            shape[axis] = sizes[static_cast<size_t>(i)];
            if (runs) {
                // Only outputs that are asked for get a view. In the copying branch every output
                // is filled.
                if (c.wantsOutput(static_cast<size_t>(i)))
                    c.output(static_cast<size_t>(i)) = x.part(start * strides[axis], shape);
            } else {
                Tensor& out = c.output(static_cast<size_t>(i));
                out.resize(x.type(), shape);
                // The part is read with the input's own strides from its offset along the axis.
                // gatherStrided still merges the part into fewer copies where it can.
                gatherStrided(x, start * strides[axis], strides, out, shape);
            }
            start += sizes[static_cast<size_t>(i)];
        }
    };
}

KernelFunction makeSlice(const NodeInfo& info) {
    // Starts, ends, axes and steps from the attributes or, when they are
    // constants, read once here.
    bool fixed = info.opset < 10;
    Shape startsGiven = info.attributes.integers("starts");
    Shape endsGiven = info.attributes.integers("ends");
    Shape axesGiven = info.attributes.integers("axes");
    Shape stepsGiven;
    if (!fixed)
        fixed = info.hasInput(1) && info.hasInput(2) && integersAtLoad(info, 1, startsGiven) &&
                integersAtLoad(info, 2, endsGiven) && integersAtLoad(info, 3, axesGiven) &&
                integersAtLoad(info, 4, stepsGiven);
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        const int64_t rank = static_cast<int64_t>(x.rank());
        Shape starts = fixed ? startsGiven : c.input(1).integers();
        Shape ends = fixed ? endsGiven : c.input(2).integers();
        Shape axes = fixed ? axesGiven : (c.hasInput(3) ? c.input(3).integers() : Shape{});
        Shape steps = fixed ? stepsGiven : (c.hasInput(4) ? c.input(4).integers() : Shape{});
        // Defaults: the axes are 0 to n-1 in order, and every step is 1.
        if (axes.empty())
            for (size_t i = 0; i < starts.size(); ++i) axes.push_back(static_cast<int64_t>(i));
        if (steps.empty()) steps.assign(starts.size(), 1);
        if (ends.size() != starts.size() || axes.size() != starts.size() || steps.size() != starts.size())
            kernelFailure("Slice starts, ends, axes and steps differ in length");
        Shape shape = x.shape();
        Shape own = contiguousStrides(x.shape());
        Shape strides = own;
        int64_t offset = 0;
        for (size_t i = 0; i < starts.size(); ++i) {
            const auto d = static_cast<size_t>(normalizeAxis(axes[i], rank));
            const int64_t size = x.dim(d), step = steps[i];
            if (step == 0) kernelFailure("Slice step must not be 0");
            // A step longer than the dimension takes one element at most.
            const int64_t longest = size + 1;
            const int64_t stride = std::clamp<int64_t>(step, -longest, longest);
            // A negative start or end is counted from the end, once. Values still out of range are
            // clamped below.
            int64_t start = starts[i] < 0 ? starts[i] + size : starts[i];
            int64_t end = ends[i] < 0 ? ends[i] + size : ends[i];
            int64_t count;
            // Positive step: both bounds clamp to [0,size], and the count is the ceiling of
            // (end-start)/step. Example: size 10, starts 1, ends 8, step 3 gives (8-1-1)/3+1 = 3
            // elements: 1, 4, 7.
            if (step > 0) {
                start = std::clamp<int64_t>(start, 0, size);
                end = std::clamp<int64_t>(end, 0, size);
                count = end > start ? (end - start - 1) / stride + 1 : 0;
            } else {
                // Negative step: the bounds clamp to [-1,size-1], where an end of -1 means the
                // walk runs through element 0. Example: size 10, start -1 (9), end -10 (0), step
                // -2 gives (9-0-1)/2+1 = 5 elements: 9, 7, 5, 3, 1.
                start = std::clamp<int64_t>(start, -1, size - 1);
                end = std::clamp<int64_t>(end, -1, size - 1);
                count = start > end ? (start - end - 1) / -stride + 1 : 0;
            }
            shape[d] = count;
            // A negative step gives a negative stride, so the walk runs backwards from `offset`.
            strides[d] = own[d] * stride;
            // An empty slice adds no offset, since its clamped start may lie one past the
            // dimension.
            if (count > 0) offset += start * own[d];
        }
        // A part that is one run of the input is read where it lies.
        if (elementCount(shape) > 0 && readsOneRun(shape, strides)) {
            c.output(0) = x.part(offset, shape);
            return;
        }
        Tensor& out = c.output(0);
        out.resize(x.type(), shape);
        // An empty result is only resized.
        if (out.count() > 0) gatherStrided(x, offset, strides, out, shape);
    };
}

KernelFunction makeGather(const NodeInfo& info) {
    const int64_t axisAttribute = info.attributes.integer("axis", 0);
    // One constant index (a scalar or one element), read at load.
    Shape knownIndex;
    const Tensor* constantIndices = info.constantInput(1);
    const bool oneKnown = constantIndices && constantIndices->count() == 1 && constantIndices->rank() <= 1 &&
                          integersAtLoad(info, 1, knownIndex);
    const Shape indexShape = oneKnown ? constantIndices->shape() : Shape{};
    return [=](KernelContext& c) {
        const Tensor& data = c.input(0);
        // The constant index needs no look at the indices input.
        const Tensor* indices = oneKnown ? nullptr : &c.input(1);
        const Shape& shapeOfIndices = indices ? indices->shape() : indexShape;
        const auto axis = static_cast<size_t>(normalizeAxis(axisAttribute, static_cast<int64_t>(data.rank())));
        // The output shape is data's dimensions before the axis, then the indices' shape, then
        // data's dimensions after the axis.
        Shape shape(data.shape().begin(), data.shape().begin() + static_cast<int64_t>(axis));
        shape.insert(shape.end(), shapeOfIndices.begin(), shapeOfIndices.end());
        shape.insert(shape.end(), data.shape().begin() + static_cast<int64_t>(axis) + 1, data.shape().end());
        // `outer` is the product of the dimensions before the axis, and `inner` is the product of
        // those after it. One index selects `inner` elements in each of `outer` places.
        int64_t outer = 1, inner = 1;
        for (size_t d = 0; d < data.rank(); ++d) {
            if (d < axis) outer *= data.dim(d);
            if (d > axis) inner *= data.dim(d);
        }
        const int64_t length = data.dim(axis);
        // Accepts indices in [-length, length). A negative index wraps once. Anything else stops
        // the kernel.
        const auto checkedIndex = [length](int64_t index) {
            if (index < -length || index >= length)
                kernelFailure("Gather index " + std::to_string(index) + " is out of range for size " +
                              std::to_string(length));
            return index < 0 ? index + length : index;
        };
        // One index whose block is a run of the input (nothing but ones
        // before the axis, or an axis of one): read where it lies.
        if ((!indices || indices->count() == 1) && (outer == 1 || length == 1)) {
            const int64_t index = checkedIndex(indices ? indices->integerAt(0) : knownIndex[0]);
            c.output(0) = data.part(index * inner, shape);
            return;
        }
        // Only reached with several indices, or a known index where outer > 1 and length > 1. The
        // index values are now read from the input.
        if (!indices) indices = &c.input(1);
        Tensor& out = c.output(0);
        out.resize(data.type(), shape);
        // `block` is the byte length of one selected block: `inner` elements.
        const size_t block = static_cast<size_t>(inner) * elementSize(data.type());
        const auto* from = static_cast<const std::byte*>(data.raw());
        auto* to = static_cast<std::byte*>(out.raw());
        const int64_t count = indices->count();
        // Index j's block for outer place o goes to block o*count+j of the output and comes from
        // block o*length+index of data. Example: data [2,4], axis 1, indices [3,0] gives
        // to[0]=from[3], to[2]=from[7], to[1]=from[0], to[3]=from[4].
        for (int64_t j = 0; j < count; ++j) {
            const int64_t index = checkedIndex(indices->integerAt(j));
            // Blocks of one element (a gather along the last axis) move as
            // values, not through a call to copy each.
            const auto copyElements = [&](auto element) {
                using T = decltype(element);
                const T* source = reinterpret_cast<const T*>(from) + index;
                T* target = reinterpret_cast<T*>(to) + j;
                for (int64_t o = 0; o < outer; ++o) target[o * count] = source[o * length];
            };
            // The switch is on the block's byte length, not the element width. So two 2-byte
            // elements (block 4) also move as one 4-byte value.
            switch (block) {
                case 1: copyElements(uint8_t{}); break;
                case 2: copyElements(uint16_t{}); break;
                case 4: copyElements(uint32_t{}); break;
                case 8: copyElements(uint64_t{}); break;
                default:
                    for (int64_t o = 0; o < outer; ++o)
                        std::memcpy(to + static_cast<size_t>(o * count + j) * block,
                                    from + static_cast<size_t>(o * length + index) * block, block);
            }
        }
    };
}

void expandKernel(KernelContext& c) {
    const Tensor& x = c.input(0);
    Shape requested = c.input(1).integers();
    // The output shape combines x's shape and the requested shape by broadcasting.
    // broadcastStrides maps each output position back to an element of x, and the copy reads
    // through those strides.
    Shape shape = broadcastShapes(x.shape(), Shape(requested.begin(), requested.end()));
    Tensor& out = c.output(0);
    out.resize(x.type(), shape);
    gatherStrided(x, 0, broadcastStrides(x.shape(), shape), out, shape);
}

void tileKernel(KernelContext& c) {
    const Tensor& x = c.input(0);
    Shape repeats = c.input(1).integers();
    if (repeats.size() != x.rank()) kernelFailure("Tile needs one repeat count per dimension");
    // Tiling is broadcasting [1, d0, 1, d1, ...] to [r0, d0, r1, d1, ...].
    Shape pairs, shape;
    Shape strides;
    Shape own = contiguousStrides(x.shape());
    for (size_t d = 0; d < x.rank(); ++d) {
        if (repeats[d] < 0) kernelFailure("Tile repeats must not be negative");
        pairs.push_back(repeats[d]);
        pairs.push_back(x.dim(d));
        strides.push_back(0);
        strides.push_back(own[d]);
        int64_t size = 0;
        // Each tiled dimension is checked for int64 overflow before the output is sized.
        if (__builtin_mul_overflow(repeats[d], x.dim(d), &size)) kernelFailure("Tile repeats are too large");
        shape.push_back(size);
    }
    Tensor& out = c.output(0);
    out.resize(x.type(), shape);
    if (out.count() > 0) gatherStrided(x, 0, strides, out, pairs);
}

struct PaddingValue {
    // Eight bytes aligned for 8-byte values hold one padding element of any width up to 8.
    alignas(8) std::byte bytes[8];
};

// Whether only the last axis is padded, by nothing negative, with its own
// elements there to read and (reflecting) within one reflection of its ends:
// a signal padded for framing.
bool padsLastAxisPlainly(const Tensor& x, const Shape& before, const Shape& after, bool reflect) {
    // A scalar has no last axis to pad this way.
    if (x.rank() == 0) return false;
    const size_t last = x.rank() - 1;
    for (size_t d = 0; d < last; ++d)
        if (before[d] != 0 || after[d] != 0) return false;
    const int64_t size = x.dim(last);
    const size_t element = elementSize(x.type());
    // For reflect, pads below the size keep every mirrored read inside the row. For edge and
    // constant, any non-negative pad works as long as the row has an element to read.
    return size > 0 && before[last] >= 0 && after[last] >= 0 &&
           (!reflect || (before[last] < size && after[last] < size)) &&
           (element == 1 || element == 2 || element == 4 || element == 8);
}

// Each row of the last axis between its padding: reflected, repeated edge or
// constant elements, without a table of positions.
void padRows(const Tensor& x, int64_t before, int64_t after, bool constant, bool reflect, const PaddingValue& fill,
             Tensor& out) {
    // Each row of the last axis is size elements wide in x and width elements wide in out. rows
    // counts rows over all the leading dimensions.
    const int64_t size = x.dim(x.rank() - 1), width = size + before + after, rows = x.count() / size;
    const auto pad = [&](auto element) {
        using T = decltype(element);
        T value;
        std::memcpy(&value, fill.bytes, sizeof(T));
        for (int64_t r = 0; r < rows; ++r) {
            const T* in = x.data<T>() + r * size;
            T* row = out.data<T>() + r * width;
            T* tail = row + before + size;
            // Example with in = a b c d and 2 on each side. Reflect gives row[0]=in[2]=c and
            // row[1]=in[1]=b, and the tail gets in[2], in[1]. The full row is c b a b c d c b.
            // Edge gives a a a b c d d d.
            for (int64_t k = 0; k < before; ++k) row[k] = constant ? value : reflect ? in[before - k] : in[0];
            std::memcpy(row + before, in, static_cast<size_t>(size) * sizeof(T));
            for (int64_t k = 0; k < after; ++k) tail[k] = constant ? value : reflect ? in[size - 2 - k] : in[size - 1];
        }
    };
    switch (elementSize(x.type())) {
        case 1: pad(uint8_t{}); break;
        case 2: pad(uint16_t{}); break;
        case 4: pad(uint32_t{}); break;
        // Only widths 1, 2, 4 and 8 reach here, because padsLastAxisPlainly checked them, so the
        // default is 8 bytes.
        default: pad(uint64_t{}); break;
    }
}

KernelFunction makePad(const NodeInfo& info) {
    const std::string mode = info.attributes.text("mode", "constant");
    // An unknown mode fails at load, not on each run.
    if (mode != "constant" && mode != "reflect" && mode != "edge")
        info.fail("pad mode '" + mode + "' is not supported");
    // The mode as flags, so a step's padding compares no text.
    const bool constant = mode == "constant", reflect = mode == "reflect";
    const bool fromAttributes = info.opset < 11;
    // Before opset 2 the attribute is named "paddings". Before opset 11, pads and value come from
    // attributes; from 11 on, from inputs.
    const Shape padsAttribute = info.attributes.integers(info.opset < 2 ? "paddings" : "pads");
    const float valueAttribute = info.attributes.number("value", 0.0f);
    // One element of the constant padding, of the widest type.
    const auto paddingValue = [fromAttributes, valueAttribute](KernelContext& c, ElementType type) {
        PaddingValue fill;
        const double value =
            !fromAttributes && c.hasInput(2) && c.input(2).count() > 0 ? c.input(2).numberAt(0) : valueAttribute;
        convertElements(&value, ElementType::Double, fill.bytes, type, 1);
        return fill;
    };
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        const auto rank = static_cast<int64_t>(x.rank());
        // pads lists every begin value first, then every end value. Example: rank 2 with pads
        // [1,0,2,3] gives before [1,0] and after [2,3].
        Shape given = fromAttributes ? padsAttribute : c.input(1).integers();
        Shape axes;
        // Axes not named in the axes input keep 0 padding.
        if (!fromAttributes && c.hasInput(3))
            axes = c.input(3).integers();
        else
            for (int64_t d = 0; d < rank; ++d) axes.push_back(d);
        if (given.size() != 2 * axes.size()) kernelFailure("pads has the wrong length");
        Shape before(x.rank(), 0), after(x.rank(), 0);
        for (size_t i = 0; i < axes.size(); ++i) {
            const auto d = static_cast<size_t>(normalizeAxis(axes[i], rank));
            before[d] = given[i];
            after[d] = given[i + axes.size()];
        }
        Shape shape(x.rank());
        for (size_t d = 0; d < x.rank(); ++d) {
            // Bounding each pad by 2^40 keeps size plus both pads far from int64 overflow.
            // Negative pads crop, but not past an empty dimension.
            if (std::abs(before[d]) > (int64_t(1) << 40) || std::abs(after[d]) > (int64_t(1) << 40))
                kernelFailure("pads are out of range");
            shape[d] = x.dim(d) + before[d] + after[d];
            if (shape[d] < 0) kernelFailure("pads remove more than the dimension holds");
        }
        Tensor& out = c.output(0);
        out.resize(x.type(), shape);  // fails for sizes beyond the limit before any table is made
        // Padding only the last axis, within the limits checked above, goes row by row without the
        // position table.
        if (out.count() > 0 && padsLastAxisPlainly(x, before, after, reflect)) {
            padRows(x, before.back(), after.back(), constant, reflect, paddingValue(c, x.type()), out);
            return;
        }
        // Per dimension, the input position of each output position (-1 in
        // the constant padding), all in one table.
        Shape tableStart(x.rank());
        int64_t tableSize = 0;
        for (size_t d = 0; d < x.rank(); ++d) {
            tableStart[d] = tableSize;
            tableSize += shape[d];
        }
        int64_t* source = c.scratch<int64_t>(0, tableSize);
        for (size_t d = 0; d < x.rank(); ++d) {
            const int64_t size = x.dim(d);
            // Edge and reflect need an element to repeat or mirror. Reflect also needs two
            // elements, or the period would be 0.
            if (!constant && size == 0 && shape[d] > 0) kernelFailure("cannot " + mode + "-pad an empty dimension");
            if (reflect && size == 1 && shape[d] > 1) kernelFailure("cannot reflect a dimension of size 1");
            // The last dimension's own elements are copied whole below,
            // without the table: only its padding needs entries.
            const bool last = d + 1 == x.rank();
            // For leading dimensions, ownFirst equals shape[d], so the jump below never happens
            // and every position gets an entry.
            const int64_t ownFirst = last ? std::clamp<int64_t>(before[d], 0, shape[d]) : shape[d];
            const int64_t ownLast = last ? std::clamp<int64_t>(before[d] + size, ownFirst, shape[d]) : shape[d];
            for (int64_t o = 0; o < shape[d]; ++o) {
                // Jumps over the last dimension's own positions, which the row copy handles
                // directly. Their entries are never written or read.
                if (o == ownFirst) o = ownLast;
                if (o == shape[d]) break;
                int64_t i = o - before[d];
                if (i < 0 || i >= size) {
                    if (constant)
                        i = -1;
                    else if (!reflect)  // edge
                        i = std::clamp<int64_t>(i, 0, size - 1);
                    else {
                        // Padding within one reflection of the edge (all of
                        // it, in practice) needs no division.
                        const int64_t period = 2 * (size - 1);
                        // The period is 2*(size-1). Example with size 4 (period 6): i=-2 gives 2,
                        // and i=5 gives 6-5=1. Farther out, i=-5 gives ((-5%6)+6)%6 = 1. i=10
                        // gives 4, which is at least the size, so it becomes 6-4 = 2.
                        if (i < 0 && -i < size)
                            i = -i;
                        else if (i >= size && period - i >= 0)
                            i = period - i;
                        else
                            i = ((i % period) + period) % period;
                        if (i >= size) i = period - i;
                    }
                }
                source[tableStart[d] + o] = i;
            }
        }
        // The table is built before this point, so the size checks above still run when the output
        // is empty.
        if (out.count() == 0) return;
        const PaddingValue fill = paddingValue(c, x.type());
        const size_t size = elementSize(x.type());
        const auto* from = static_cast<const std::byte*>(x.raw());
        auto* to = static_cast<std::byte*>(out.raw());
        // A rank-0 tensor has no rows, and its single element is copied as is.
        if (x.rank() == 0) {
            std::memcpy(to, from, size);
            return;
        }
        // Row by row along the last dimension: the leading dimensions give
        // the row's start (or say it is all padding), the last one's table
        // each element.
        const size_t last = x.rank() - 1;
        const int64_t rowLength = shape[last];
        // Output positions of the last dimension that hold its own elements.
        const int64_t copyFirst = std::clamp<int64_t>(before[last], 0, rowLength);
        const int64_t copyLast = std::clamp<int64_t>(before[last] + x.dim(last), copyFirst, rowLength);
        const Shape own = contiguousStrides(x.shape());
        // An odometer over the leading output dimensions. It is advanced at the bottom of each
        // row, the last leading dimension fastest.
        Shape index(last, 0);
        for (int64_t row = 0; row < out.count() / rowLength; ++row) {
            int64_t start = 0;
            bool inside = true;
            // The row's input start is the sum of each leading dimension's table entry times x's
            // stride. A -1 from any of them means the whole row is constant padding.
            for (size_t d = 0; d < last && inside; ++d) {
                const int64_t i = source[tableStart[d] + index[d]];
                inside = i >= 0;
                start += inside ? i * own[d] : 0;
            }
            auto copyRow = [&](auto tag) {
                using T = decltype(tag);
                T value;
                std::memcpy(&value, fill.bytes, sizeof(T));
                const T* input = reinterpret_cast<const T*>(from) + start;
                T* output = reinterpret_cast<T*>(to) + row * rowLength;
                const int64_t* positions = source + tableStart[last];
                if (!inside) {
                    std::fill(output, output + rowLength, value);
                    return;
                }
                // The row's own elements are one copy; only the padding
                // around them goes through the table.
                for (int64_t o = 0; o < copyFirst; ++o) output[o] = positions[o] >= 0 ? input[positions[o]] : value;
                if (copyLast > copyFirst)
                    std::memcpy(output + copyFirst, input + copyFirst - before[last],
                                static_cast<size_t>(copyLast - copyFirst) * sizeof(T));
                for (int64_t o = std::max(copyFirst, copyLast); o < rowLength; ++o)
                    output[o] = positions[o] >= 0 ? input[positions[o]] : value;
            };
            // Dispatches by element width. The default case moves 8-byte values.
            switch (size) {
                case 1: copyRow(uint8_t{}); break;
                case 2: copyRow(uint16_t{}); break;
                case 4: copyRow(uint32_t{}); break;
                default: copyRow(uint64_t{}); break;
            }
            // Increments the last leading index and carries into the earlier ones, matching row
            // order in the contiguous output.
            for (size_t d = last; d-- > 0;) {
                if (++index[d] < shape[d]) break;
                index[d] = 0;
            }
        }
    };
}

KernelFunction makeShape(const NodeInfo& info) {
    const int64_t startAttribute = info.attributes.integer("start", 0);
    const bool hasEnd = info.attributes.has("end");
    const int64_t endAttribute = info.attributes.integer("end", 0);
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        const auto rank = static_cast<int64_t>(x.rank());
        // start and end are counted from the end once when negative, then clamped to [0,rank].
        // Example: rank 4, start -3, end -1 gives dimensions 1 and 2. An end before the start
        // gives an empty list.
        int64_t start = startAttribute < 0 ? startAttribute + rank : startAttribute;
        int64_t end = hasEnd ? (endAttribute < 0 ? endAttribute + rank : endAttribute) : rank;
        start = std::clamp<int64_t>(start, 0, rank);
        end = std::clamp<int64_t>(end, 0, rank);
        Tensor& out = c.output(0);
        out.resize(ElementType::Int64, {std::max<int64_t>(0, end - start)});
        for (int64_t d = start; d < end; ++d) out.data<int64_t>()[d - start] = x.dim(static_cast<size_t>(d));
    };
}

KernelFunction makeConstantOfShape(const NodeInfo& info) {
    // Without a value attribute, the element is a one-element float32 tensor. A given value must
    // hold exactly one element, whose type the output takes.
    Tensor value(ElementType::Float32, {1});
    if (const Tensor* given = info.attributes.tensor("value")) {
        if (given->count() != 1) info.fail("value must hold one element");
        value = *given;
    }
    return [value](KernelContext& c) {
        Shape dims = c.input(0).integers();
        Tensor& out = c.output(0);
        out.resize(value.type(), Shape(dims.begin(), dims.end()));
        const size_t size = elementSize(value.type());
        auto* to = static_cast<std::byte*>(out.raw());
        // The single element's bytes are copied once per output element, so any element width
        // works.
        for (int64_t i = 0; i < out.count(); ++i) std::memcpy(to + static_cast<size_t>(i) * size, value.raw(), size);
    };
}

void rangeKernel(KernelContext& c) {
    const Tensor& start = c.input(0);
    const double first = start.numberAt(0), limit = c.input(1).numberAt(0), delta = c.input(2).numberAt(0);
    if (delta == 0) kernelFailure("Range delta must not be 0");
    // Example: start 1, limit 10, delta 3 gives ceil(9/3) = 3 elements: 1, 4, 7. A negative count
    // clamps to 0.
    const double steps = std::ceil((limit - first) / delta);
    // The negated test also rejects a NaN step count, for example one coming from infinite inputs.
    if (!(steps < 1e9)) kernelFailure("Range is too long");
    const auto count = static_cast<int64_t>(std::max(0.0, steps));
    Tensor wide(ElementType::Double, {count});
    // Integer types are computed exactly as start + i*delta in int64 with overflow checks, then
    // held in double until the final conversion.
    const bool integral =
        start.type() != ElementType::Float32 && start.type() != ElementType::Double && !isHalfType(start.type());
    for (int64_t i = 0; i < count; ++i) {
        int64_t value = 0;
        if (integral && (__builtin_mul_overflow(i, c.input(2).integerAt(0), &value) ||
                         __builtin_add_overflow(value, start.integerAt(0), &value)))
            kernelFailure("Range leaves the integer range");
        wide.data<double>()[i] = integral ? static_cast<double>(value) : first + static_cast<double>(i) * delta;
    }
    // float32 is recomputed in float arithmetic rather than converted from the double values.
    if (start.type() == ElementType::Float32) {
        // Accumulate in float as the reference does.
        Tensor& out = c.output(0);
        out.resize(ElementType::Float32, {count});
        const float f = static_cast<float>(first), d = static_cast<float>(delta);
        for (int64_t i = 0; i < count; ++i) out.data<float>()[i] = f + static_cast<float>(i) * d;
        return;
    }
    Tensor& out = c.output(0);
    out.resize(start.type(), {count});
    // Every other type is converted from the double values in one pass.
    convertElements(wide.raw(), ElementType::Double, out.raw(), start.type(), count);
}

KernelFunction makeConstant(const NodeInfo& info) {
    // The value is built once at load, and each run assigns it to the output. Scalar forms get
    // shape {}, and list forms get one dimension of their length.
    Tensor value;
    const Attributes& a = info.attributes;
    if (const Tensor* t = a.tensor("value"))
        value = *t;
    else if (a.has("value_float")) {
        value = Tensor(ElementType::Float32, {});
        value.data<float>()[0] = a.number("value_float", 0);
    } else if (a.has("value_int")) {
        value = Tensor(ElementType::Int64, {});
        value.data<int64_t>()[0] = a.integer("value_int", 0);
    } else if (a.has("value_floats")) {
        auto v = a.numbers("value_floats");
        value = Tensor(ElementType::Float32, {static_cast<int64_t>(v.size())});
        std::copy(v.begin(), v.end(), value.data<float>());
    } else if (a.has("value_ints")) {
        auto v = a.integers("value_ints");
        value = Tensor(ElementType::Int64, {static_cast<int64_t>(v.size())});
        std::copy(v.begin(), v.end(), value.data<int64_t>());
    } else {
        throw GraphError(GraphError::Kind::unsupportedType,
                         "node '" + info.name + "' (Constant) has no supported value");
    }
    return [value](KernelContext& c) { c.output(0) = value; };
}

}  // namespace

// Maps operator names to factories that receive the node's information and return its kernel
// function. Expand, Tile and Range need nothing at load, so their factories return a plain
// function.
void registerShapeKernels(KernelRegistry& r) {
    r["Reshape"] = {makeReshape, true};
    r["Squeeze"] = {makeSqueeze, true};
    r["Unsqueeze"] = {makeUnsqueeze, true};
    r["Flatten"] = {makeFlatten, true};
    r["Identity"] = {
        [](const NodeInfo&) -> KernelFunction { return [](KernelContext& c) { c.output(0) = c.input(0); }; }, true};
    r["Transpose"] = {makeTranspose};
    r["Concat"] = {makeConcat};
    r["Split"] = {makeSplit, true};
    r["Slice"] = {makeSlice, true};
    r["Gather"] = {makeGather, true};
    r["Expand"] = {[](const NodeInfo&) -> KernelFunction { return expandKernel; }};
    r["Tile"] = {[](const NodeInfo&) -> KernelFunction { return tileKernel; }};
    r["Pad"] = {makePad};
    r["Shape"] = {makeShape};
    // Size writes the input's element count as an int64 scalar.
    r["Size"] = {[](const NodeInfo&) -> KernelFunction {
        return [](KernelContext& c) {
            Tensor& out = c.output(0);
            out.resize(ElementType::Int64, {});
            out.data<int64_t>()[0] = c.input(0).count();
        };
    }};
    r["ConstantOfShape"] = {makeConstantOfShape};
    r["Range"] = {[](const NodeInfo&) -> KernelFunction { return rangeKernel; }};
    r["Constant"] = {makeConstant, true};
}

}  // namespace onnxgraph
