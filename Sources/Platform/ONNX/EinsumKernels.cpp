// Einsum over one or two operands. One operand is a strided copy that sums
// the axes the output drops (transpose, sum, diagonal, trace). Two operands
// become a batched matrix product: axes in both inputs and the output are the
// batch, axes of one input and the output are the rows or columns, axes of
// both inputs only are contracted. Operands are read in place through their
// strides wherever the product can take them (transposed or with a leading
// dimension), and the result is written straight into the output the same
// way; only layouts the product cannot address are copied first.
#include "Platform/ONNX/Detail/Broadcast.h"
#include "Platform/ONNX/Detail/EinsumEquation.h"
#include "Platform/ONNX/Detail/MatrixProduct.h"
#include "Platform/ONNX/Detail/StridedMatrix.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace onnxgraph {

namespace {

// Axes of a tensor by label, each once: a label repeated in a term reads the
// diagonal, so its stride is the sum of the repeated axes' strides.
struct LabelledView {
    // labels, sizes and strides are parallel arrays, and each label appears only once.
    std::vector<int> labels;
    std::vector<int64_t> sizes, strides;

    int find(int label) const {
        auto it = std::find(labels.begin(), labels.end(), label);
        return it == labels.end() ? -1 : static_cast<int>(it - labels.begin());
    }
    bool has(int label) const { return find(label) >= 0; }
    // The label must be present, because a missing one gives index -1.
    int64_t size(int label) const { return sizes[static_cast<size_t>(find(label))]; }
    // An absent label reads with stride 0, so stepping along it never moves through the data.
    int64_t stride(int label) const {
        const int at = find(label);
        return at < 0 ? 0 : strides[static_cast<size_t>(at)];
    }
};

// A contiguous tensor laid out in `labels` order.
LabelledView contiguousView(const std::vector<int>& labels, const LabelledView& sizesFrom) {
    // Sizes come from sizesFrom, and the strides are contiguous strides for those sizes in
    // `labels` order, so the view describes a fresh dense buffer.
    LabelledView view;
    view.labels = labels;
    for (int label : labels) view.sizes.push_back(sizesFrom.size(label));
    view.strides = contiguousStrides(view.sizes);
    return view;
}

// Prefixes every message with the equation text and reports it through kernelFailure, which does
// not return.
struct Failure {
    const EinsumEquation& equation;
    [[noreturn]] void operator()(const std::string& message) const {
        kernelFailure("Einsum equation '" + equation.text() + "' " + message);
    }
};

// labels gives one label per dimension of shape. Example: "ii" on a contiguous 3x3 with strides
// {3,1} yields one label i of size 3 and stride 4, which reads elements 0, 4 and 8.
LabelledView viewOf(const Shape& shape, const std::vector<int>& labels, size_t input, const Failure& fail) {
    LabelledView view;
    const std::vector<int64_t> strides = contiguousStrides(shape);
    for (size_t d = 0; d < shape.size(); ++d) {
        const int at = view.find(labels[d]);
        if (at < 0) {
            view.labels.push_back(labels[d]);
            view.sizes.push_back(shape[d]);
            view.strides.push_back(strides[d]);
            continue;
        }
        // A repeated label must cover dimensions of equal size, or the diagonal is not defined.
        if (view.sizes[static_cast<size_t>(at)] != shape[d])
            fail("repeats " + EinsumEquation::describeLabel(labels[d]) + " in input " + std::to_string(input) +
                 " over dimensions of " + std::to_string(view.sizes[static_cast<size_t>(at)]) + " and " +
                 std::to_string(shape[d]));
        view.strides[static_cast<size_t>(at)] += strides[d];
    }
    return view;
}

// Makes a label's size agree across the operands; a size of 1 broadcasts
// (read with stride 0).
void unifySizes(std::vector<LabelledView>& views, const Failure& fail) {
    // Each pair of operands is compared on every label they share. Example: sizes 1 and 5 turn the
    // 1 into 5 with stride 0, so its single element is reused five times. Two different sizes
    // where neither is 1 fail.
    for (size_t i = 0; i < views.size(); ++i)
        for (size_t a = 0; a < views[i].labels.size(); ++a)
            for (size_t j = i + 1; j < views.size(); ++j) {
                const int at = views[j].find(views[i].labels[a]);
                if (at < 0) continue;
                int64_t& mine = views[i].sizes[a];
                int64_t& theirs = views[j].sizes[static_cast<size_t>(at)];
                if (mine == theirs) continue;
                if (mine != 1 && theirs != 1)
                    fail("gives " + EinsumEquation::describeLabel(views[i].labels[a]) + " " + std::to_string(mine) +
                         " elements in input " + std::to_string(i) + " and " + std::to_string(theirs) + " in input " +
                         std::to_string(j));
                if (mine == 1) {
                    mine = theirs;
                    views[i].strides[a] = 0;
                } else {
                    theirs = mine;
                    views[j].strides[static_cast<size_t>(at)] = 0;
                }
            }
}

// target (contiguous in `order`) = source summed over the view's other labels.
template <class T>
void sumInto(const T* source, const LabelledView& view, const std::vector<int>& order, T* target) {
    // Every label in order must be in the view. The view's other labels are summed.
    Shape shape;
    std::array<std::vector<int64_t>, 1> strides;
    for (int label : order) {
        shape.push_back(view.size(label));
        strides[0].push_back(view.stride(label));
    }
    Shape summedSizes;
    std::vector<int64_t> summedStrides;
    for (size_t a = 0; a < view.labels.size(); ++a)
        if (std::find(order.begin(), order.end(), view.labels[a]) == order.end()) {
            summedSizes.push_back(view.sizes[a]);
            summedStrides.push_back(view.strides[a]);
        }
    // terms is the number of index combinations over the summed labels; a summed size of 0 makes
    // it 0, which leaves the output zero.
    const int64_t terms = elementCount(summedSizes);
    forEachRunInParallel<1>(
        shape, strides,
        [&](int64_t o, const std::array<int64_t, 1>& off, int64_t length, const std::array<int64_t, 1>& step) {
            T* out = target + o;
            // The run is zeroed first because each summed combination is added into it.
            std::fill(out, out + length, T(0));
            std::vector<int64_t> index(summedSizes.size(), 0);
            int64_t base = off[0];
            for (int64_t t = 0; t < terms; ++t) {
                const T* in = source + base;
                if (step[0] == 1)
                    for (int64_t i = 0; i < length; ++i) out[i] += in[i];
                else
                    for (int64_t i = 0; i < length; ++i) out[i] += in[i * step[0]];
                // Works as an odometer over the summed labels, with the last label fastest. base
                // moves by that label's stride; on wrap it rewinds by stride*size and carries into
                // the label before. Example: summed sizes {2,3} visit (0,0),(0,1),(0,2),(1,0).
                for (size_t d = summedSizes.size(); d-- > 0;) {
                    base += summedStrides[d];
                    if (++index[d] < summedSizes[d]) break;
                    base -= summedStrides[d] * summedSizes[d];
                    index[d] = 0;
                }
            }
        });
}

// Labels `labels` taken together as one axis, when the view's strides allow.
struct Extent {
    int64_t size = 1;
    int64_t stride = 0;  // meaningless when size <= 1
};

// Walks the labels from last to first, skipping size 1, and requires each next stride to equal the
// stride times the size collected so far. Example: sizes {2,3} with strides {3,1} merge to size 6,
// stride 1, but strides {1,2} fail. All-size-1 or empty labels give size 1.
std::optional<Extent> merged(const LabelledView& view, const std::vector<int>& labels) {
    Extent extent;
    bool first = true;
    for (size_t a = labels.size(); a-- > 0;) {
        const int64_t size = view.size(labels[a]), stride = view.stride(labels[a]);
        if (size == 1) continue;
        if (first) {
            extent = {size, stride};
            first = false;
        } else if (stride == extent.stride * extent.size) {
            extent.size *= size;
        } else {
            return std::nullopt;
        }
    }
    return extent;
}

// Returns nullopt if either group cannot merge; otherwise stridedMatrixLayout decides the layout
// from the two extents.
std::optional<MatrixLayout> layoutOf(const std::optional<Extent>& rows, const std::optional<Extent>& columns) {
    if (!rows || !columns) return std::nullopt;
    return stridedMatrixLayout(rows->size, columns->size, rows->stride, columns->stride);
}

// Computes c = a·b, where a is m x k and b is k x n. c is row-major with leading dimension ldc and
// is overwritten, not accumulated into (beta is 0 on the float path).
template <class T>
void product(int64_t m, int64_t n, int64_t k, const T* a, MatrixLayout la, const T* b, MatrixLayout lb, T* c,
             int64_t ldc) {
    if constexpr (std::is_same_v<T, float>) {
        matrixProduct(la.transposed, lb.transposed, m, n, k, 1.0f, a, la.ld, b, lb.ld, 0.0f, c, ldc);
    } else {
        // A transposed a holds element (i,p) at p*ld+i, and a transposed b holds (p,j) at j*ld+p.
        for (int64_t i = 0; i < m; ++i)
            for (int64_t j = 0; j < n; ++j) {
                T sum = 0;
                for (int64_t p = 0; p < k; ++p)
                    sum += a[la.transposed ? p * la.ld + i : i * la.ld + p] *
                           b[lb.transposed ? j * lb.ld + p : p * lb.ld + j];
                c[i * ldc + j] = sum;
            }
    }
}

template <class T>
ElementType typeOf() {
    // Only float and double are instantiated, so any T other than float maps to Double.
    return std::is_same_v<T, float> ? ElementType::Float32 : ElementType::Double;
}

// An operand of the product: its data and the view that reads it.
template <class T>
struct Operand {
    // data points at the input's elements, or into copy after rearrange.
    const T* data;
    LabelledView view;
    Tensor copy;  // holds the data when it had to be rearranged

    // Rearranges the data contiguously in `order`, summing the other labels.
    void rearrange(const std::vector<int>& order) {
        // sumInto still reads the old view, so view is replaced only afterwards. data is taken
        // from copy after the move, so it points at the buffer this operand owns.
        LabelledView target = contiguousView(order, view);
        Tensor result;
        requireWorkingSpace(elementCount(target.sizes), sizeof(T));
        result.resize(typeOf<T>(), target.sizes);
        sumInto(data, view, order, result.template data<T>());
        copy = std::move(result);
        data = copy.template data<T>();
        view = std::move(target);
    }
};

template <class T>
void contract(const EinsumEquation& equation, const std::vector<const T*>& inputs, const std::vector<Shape>& shapes,
              Tensor& out) {
    // resolve's invalid_argument is rethrown through fail, so the message carries the equation
    // text.
    const Failure fail{equation};
    EinsumEquation::Axes axes;
    try {
        axes = equation.resolve(shapes);
    } catch (const std::invalid_argument& error) {
        fail(error.what());
    }
    std::vector<LabelledView> views;
    for (size_t i = 0; i < inputs.size(); ++i) views.push_back(viewOf(shapes[i], axes.operands[i], i, fail));
    unifySizes(views, fail);
    const std::vector<int>& outputLabels = axes.output;
    LabelledView result;
    result.labels = outputLabels;
    // Each output label is in some input, which parse and resolve ensure. unifySizes made its size
    // equal in every input that holds it, so the first match is enough.
    for (int label : outputLabels)
        for (const auto& view : views)
            if (view.has(label)) {
                result.sizes.push_back(view.size(label));
                break;
            }
    result.strides = contiguousStrides(result.sizes);
    out.resize(typeOf<T>(), result.sizes);
    T* target = out.data<T>();
    if (inputs.size() == 1) {
        // With one operand the whole einsum is a single sum over the labels the output drops;
        // diagonals come in through the view's strides.
        sumInto(inputs[0], views[0], outputLabels, target);
        return;
    }
    if (out.count() == 0) return;

    std::vector<Operand<T>> operands;
    for (size_t i = 0; i < 2; ++i) operands.push_back({inputs[i], views[i], {}});
    auto inOutput = [&](int label) {
        return std::find(outputLabels.begin(), outputLabels.end(), label) != outputLabels.end();
    };
    // An axis only one input has and the output drops is summed beforehand.
    for (size_t i = 0; i < 2; ++i) {
        const LabelledView& other = operands[1 - i].view;
        std::vector<int> kept;
        for (int label : operands[i].view.labels)
            if (inOutput(label) || other.has(label)) kept.push_back(label);
        // Afterwards, each label of an operand is either in the output or shared with the other
        // operand.
        if (kept.size() != operands[i].view.labels.size()) operands[i].rearrange(kept);
    }
    std::vector<int> batch, rows, columns, inner;
    // An output label in both inputs is a batch axis, one in only the first input is a row, and
    // one in only the second is a column.
    for (int label : outputLabels) {
        const bool inA = operands[0].view.has(label), inB = operands[1].view.has(label);
        (inA && inB ? batch : inA ? rows : columns).push_back(label);
    }
    // inner holds the first input's labels that the output drops; after the pre-sum, each of them
    // is also in the second input.
    for (int label : operands[0].view.labels)
        if (!inOutput(label)) inner.push_back(label);
    int64_t depth = 1;
    // depth is k of each product. Example: inner sizes 4 and 5 give 20; with no inner labels it is
    // 1 and each product is an outer product.
    for (int label : inner) depth *= operands[0].view.size(label);
    // An inner size of 0 makes every sum empty, so the output is all zeros.
    if (depth == 0) {
        std::fill(target, target + out.count(), T(0));
        return;
    }

    // The product writes rows x columns with unit column steps; an output
    // whose rows are the unit steps takes the transposed product instead.
    LabelledView resultView = result;
    Tensor staging;
    // Writes straight into out when both rows and columns merge. Otherwise staging is laid out
    // contiguous as batch, rows, columns, and is reordered into out at the end.
    auto resultLayout = layoutOf(merged(resultView, rows), merged(resultView, columns));
    if (!resultLayout) {
        std::vector<int> order = batch;
        order.insert(order.end(), rows.begin(), rows.end());
        order.insert(order.end(), columns.begin(), columns.end());
        resultView = contiguousView(order, result);
        staging.resize(typeOf<T>(), resultView.sizes);
        resultLayout = layoutOf(merged(resultView, rows), merged(resultView, columns));
    }
    // For a transposed result layout, rows, columns and the operands are exchanged so that the
    // product computes the output's transpose.
    const bool swapped = resultLayout->transposed;
    if (swapped) {
        std::swap(rows, columns);
        std::swap(operands[0], operands[1]);
    }
    // Reads the operand in place when possible; otherwise copies it contiguous as batch, first,
    // second. Its labels are exactly those, so nothing is summed and the second layoutOf finds a
    // layout.
    auto layoutFor = [&](Operand<T>& operand, const std::vector<int>& first, const std::vector<int>& second) {
        auto layout = layoutOf(merged(operand.view, first), merged(operand.view, second));
        if (layout) return *layout;
        std::vector<int> order = batch;
        order.insert(order.end(), first.begin(), first.end());
        order.insert(order.end(), second.begin(), second.end());
        operand.rearrange(order);
        return *layoutOf(merged(operand.view, first), merged(operand.view, second));
    };
    // With the product swapped, A is rows x inner as before: the output's
    // transpose is the product of the inputs' transposes.
    const MatrixLayout la = layoutFor(operands[0], rows, inner);
    const MatrixLayout lb = layoutFor(operands[1], inner, columns);
    // m and n are the products of the row sizes and the column sizes, which after unifySizes agree
    // with the operands' sizes.
    int64_t m = 1, n = 1;
    for (int label : rows) m *= resultView.size(label);
    for (int label : columns) n *= resultView.size(label);

    Shape batchSizes;
    std::array<std::vector<int64_t>, 3> batchStrides;
    for (int label : batch) {
        batchSizes.push_back(resultView.size(label));
        // Holds the stride of each batch label in each operand and in the result; a batch label
        // broadcast from size 1 has stride 0.
        batchStrides[0].push_back(operands[0].view.stride(label));
        batchStrides[1].push_back(operands[1].view.stride(label));
        batchStrides[2].push_back(resultView.stride(label));
    }
    T* written = staging.defined() ? staging.template data<T>() : target;
    const T* pa = operands[0].data;
    const T* pb = operands[1].data;
    const int64_t batches = elementCount(batchSizes);
    // The second argument is 2^18 divided by one product's m*n*depth, with a minimum of 1.
    // Example: m=n=depth=32 gives 8.
    parallelRange(batches, std::max<int64_t>(1, (int64_t(1) << 18) / std::max<int64_t>(m * n * depth, 1)),
                  [&](int64_t first, int64_t last) {
                      for (int64_t i = first; i < last; ++i) {
                          std::array<int64_t, 3> offsets{};
                          // Decodes the flat batch index into one index per batch label, last
                          // label fastest, and adds each to the three offsets. Example: batch
                          // sizes {2,3} and i=4 give indices (1,1).
                          for (size_t d = batchSizes.size(), rest = static_cast<size_t>(i); d-- > 0;) {
                              const auto at = static_cast<int64_t>(rest % static_cast<size_t>(batchSizes[d]));
                              rest /= static_cast<size_t>(batchSizes[d]);
                              for (size_t o = 0; o < 3; ++o) offsets[o] += at * batchStrides[o][d];
                          }
                          product(m, n, depth, pa + offsets[0], la, pb + offsets[1], lb, written + offsets[2],
                                  resultLayout->ld);
                      }
                  });
    // staging holds the same labels as the output, so this sums nothing and only reorders the
    // result into out.
    if (staging.defined()) sumInto(written, resultView, outputLabels, target);
}

KernelFunction makeEinsum(const NodeInfo& info) {
    // A missing equation reads as empty here; below, parse is skipped for it and "is missing" is
    // reported instead.
    const std::string text = info.attributes.text("equation", "");
    const size_t operandCount = info.inputPresent.size();
    // More than two operands is reported as an unsupported operator, before any parsing.
    if (operandCount > 2)
        throw GraphError(GraphError::Kind::unsupportedOperator, "node '" + info.name + "' (Einsum): equation '" + text +
                                                                    "' has " + std::to_string(operandCount) +
                                                                    " operands; only one or two are supported");
    EinsumEquation equation;
    try {
        if (!info.attributes.has("equation")) throw std::invalid_argument("is missing");
        equation = EinsumEquation::parse(text, operandCount);
    } catch (const std::invalid_argument& error) {
        info.fail("equation '" + text + "' " + error.what());
    }
    // The parsed equation is captured by value and reused on every call, while shapes are resolved
    // per call.
    return [equation](KernelContext& c) {
        std::vector<Shape> shapes;
        const ElementType type = c.input(0).type();
        // Every input must have the same type as input 0.
        for (size_t i = 0; i < c.inputCount(); ++i) {
            const Tensor& input = c.input(i);
            if (input.type() != type)
                kernelFailure("Einsum inputs differ in type: " + elementTypeName(type) + " and " +
                              elementTypeName(input.type()));
            shapes.push_back(input.shape());
        }
        Tensor& out = c.output(0);
        if (type == ElementType::Double) {
            std::vector<const double*> inputs;
            for (size_t i = 0; i < c.inputCount(); ++i) inputs.push_back(c.input(i).data<double>());
            contract(equation, inputs, shapes, out);
            return;
        }
        if (type != ElementType::Float32 && !isHalfType(type))
            throw GraphError(GraphError::Kind::unsupportedType,
                             "Einsum over " + elementTypeName(type) + " elements is not supported");
        // 16-bit floats compute in float32 and round once at the end.
        std::vector<Tensor> scratch(c.inputCount());
        std::vector<const float*> inputs;
        // scratch keeps each converted float buffer alive while its pointer is held in inputs.
        for (size_t i = 0; i < c.inputCount(); ++i) inputs.push_back(asFloat(c.input(i), scratch[i]));
        if (type == ElementType::Float32) {
            contract(equation, inputs, shapes, out);
            return;
        }
        // For half types the float32 result goes into wide and is converted to the output type in
        // a single pass.
        Tensor wide;
        contract(equation, inputs, shapes, wide);
        out.resize(type, wide.shape());
        convertElements(wide.raw(), ElementType::Float32, out.raw(), type, wide.count());
    };
}

}  // namespace

// Registers makeEinsum as the builder for "Einsum" nodes.
void registerEinsumKernels(KernelRegistry& r) { r["Einsum"] = {makeEinsum}; }

}  // namespace onnxgraph
