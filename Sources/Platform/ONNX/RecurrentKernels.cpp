// LSTM and GRU layers, forward, reverse or both ways, and an LSTM cell
// merged from its nodes.
#include "Platform/ONNX/Detail/GraphFusion.h"
#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/Detail/MatrixProduct.h"
#include "Platform/ONNX/Detail/PackedProduct.h"
#include "Platform/ONNX/Detail/RowDotProducts.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"
#include "Platform/ONNX/Detail/VectorArithmetic.h"
#include "Platform/ONNX/Detail/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace onnxgraph {

namespace {

using Activation = float (*)(float);

// Each branch calls exp only on a non-positive argument, so exp never overflows. For x = -100 the
// result is exp(-100) / (1 + exp(-100)), where the other form would be 1 / (1 + exp(100)).
float sigmoid(float x) { return x >= 0 ? 1.0f / (1.0f + std::exp(-x)) : std::exp(x) / (1.0f + std::exp(x)); }
float hyperbolicTangent(float x) { return std::tanh(x); }
float relu(float x) { return x > 0 ? x : 0; }

// Maps an activation name to its function by exact, case-sensitive match. Any other name throws
// unsupportedOperator, so a layer with an unknown activation fails when its kernel is made, not
// when it runs.
Activation activationNamed(const NodeInfo& info, const std::string& name) {
    if (name == "Sigmoid") return sigmoid;
    if (name == "Tanh") return hyperbolicTangent;
    if (name == "Relu") return relu;
    throw GraphError(
        GraphError::Kind::unsupportedOperator,
        "node '" + info.name + "' (" + info.opType + ") uses activation " + name + ", which is not supported");
}

// Parsed once when the kernel is made and copied into the kernel's lambda. `directions` is 2 only
// for "bidirectional". `reverseOnly` marks a single backward direction. A `clip` of 0 or less
// turns clipping off.
struct RecurrentAttributes {
    int64_t hiddenSize = 0;
    int directions = 1;
    bool reverseOnly = false;
    bool batchFirst = false;
    float clip = 0;
    bool linearBeforeReset = false;
    std::vector<Activation> activations;  // per direction: gate, cell/candidate, [hidden]

    // `perDirection` is the number of activations one direction takes: 3 for the LSTM (gate, cell,
    // hidden) and 2 for the GRU (gate, candidate).
    RecurrentAttributes(const NodeInfo& info, size_t perDirection, const std::vector<std::string>& defaults) {
        hiddenSize = info.attributes.integer("hidden_size", 0);
        const std::string direction = info.attributes.text("direction", "forward");
        // "forward" leaves the defaults of one direction running forward; any other unknown text
        // fails the node.
        if (direction == "bidirectional")
            directions = 2;
        else if (direction == "reverse")
            reverseOnly = true;
        else if (direction != "forward")
            info.fail("unknown direction " + direction);
        batchFirst = info.attributes.integer("layout", 0) != 0;
        clip = info.attributes.number("clip", 0.0f);
        linearBeforeReset = info.attributes.integer("linear_before_reset", 0) != 0;
        // The coupled input and forget gate is rejected outright rather than ignored.
        if (info.attributes.integer("input_forget", 0) != 0) info.fail("input_forget is not supported");
        std::vector<std::string> names = info.attributes.texts("activations");
        // Without an `activations` attribute, the defaults repeat once per direction, so a
        // bidirectional LSTM gets six names: Sigmoid, Tanh, Tanh, Sigmoid, Tanh, Tanh.
        if (names.empty())
            for (int d = 0; d < directions; ++d) names.insert(names.end(), defaults.begin(), defaults.end());
        // A given list must hold exactly one set per direction. The kernels index it as `d *
        // perDirection + k`.
        if (names.size() != perDirection * static_cast<size_t>(directions)) info.fail("wrong number of activations");
        for (const auto& name : names) activations.push_back(activationNamed(info, name));
    }
};

// The sizes read from X, the same whichever layout X uses.
struct Layout {
    int64_t steps, batch, inputSize;
};

// Runs on every call, because input shapes may change between runs. It checks W [directions,
// gates·h, input], R [directions, gates·h, h] and B [directions, 2·gates·h]. For example, a
// batch-first X of [2, 5, 8] gives 5 steps, a batch of 2 and an input size of 8.
Layout checkInputs(KernelContext& c, const RecurrentAttributes& a, int64_t gates) {
    const Tensor& x = c.input(0);
    const Tensor& w = c.input(1);
    const Tensor& r = c.input(2);
    // Input 4 (sequence_lens) holds integers, so it alone is exempt from the float32 rule.
    for (size_t i = 0; i < c.inputCount(); ++i)
        if (c.hasInput(i) && i != 4 && c.input(i).type() != ElementType::Float32)
            kernelFailure("recurrent inputs must be float32");
    if (x.rank() != 3) kernelFailure("input must have rank 3");
    Layout l{a.batchFirst ? x.dim(1) : x.dim(0), a.batchFirst ? x.dim(0) : x.dim(1), x.dim(2)};
    const int64_t h = a.hiddenSize;
    if (w.shape() != Shape{a.directions, gates * h, l.inputSize} || r.shape() != Shape{a.directions, gates * h, h})
        kernelFailure("weights " + describeShape(w.shape()) + " / " + describeShape(r.shape()) +
                      " do not fit hidden size " + std::to_string(h));
    if (c.hasInput(3) && c.input(3).shape() != Shape{a.directions, 2 * gates * h})
        kernelFailure("bias has the wrong shape");
    // Only the count of sequence_lens is checked against the batch here.
    if (c.hasInput(4) && c.input(4).count() != l.batch) kernelFailure("sequence_lens has the wrong length");
    // Peephole weights exist only for the LSTM (4 gates): three vectors of h per direction.
    if (gates == 4 && c.hasInput(7) && c.input(7).count() != a.directions * 3 * h)
        kernelFailure("peephole weights have the wrong shape");
    return l;
}

// Reads an initial state [directions, batch, hidden] (or batch-first).
void initialState(KernelContext& c, size_t index, const RecurrentAttributes& a, const Layout& l, int d, float* state) {
    const int64_t h = a.hiddenSize;
    // An absent initial state leaves zeros. The state is zeroed first so that this path needs no
    // other work.
    std::fill(state, state + l.batch * h, 0.0f);
    if (!c.hasInput(index)) return;
    const Tensor& t = c.input(index);
    // Only the element count is compared, so any shape with directions·batch·h elements is
    // accepted.
    if (t.count() != a.directions * l.batch * h) kernelFailure("initial state has the wrong shape");
    // Row b of direction d sits at b·directions + d in the batch-first [batch, directions, h]
    // layout, and at d·batch + b in [directions, batch, h]. With 2 directions and a batch of 3, d
    // = 1 and b = 2 read row 5 in the second layout.
    for (int64_t b = 0; b < l.batch; ++b)
        std::memcpy(state + b * h, t.data<float>() + (a.batchFirst ? (b * a.directions + d) : (d * l.batch + b)) * h,
                    static_cast<size_t>(h) * sizeof(float));
}

// The inverse of initialState's indexing. It writes one direction's per-sequence rows into the
// final state output.
void writeState(Tensor& out, const RecurrentAttributes& a, const Layout& l, int d, const float* state) {
    const int64_t h = a.hiddenSize;
    for (int64_t b = 0; b < l.batch; ++b)
        std::memcpy(out.data<float>() + (a.batchFirst ? (b * a.directions + d) : (d * l.batch + b)) * h, state + b * h,
                    static_cast<size_t>(h) * sizeof(float));
}

// The final state's shape: batch-first swaps the first two dimensions.
Shape stateShape(const RecurrentAttributes& a, const Layout& l) {
    return a.batchFirst ? Shape{l.batch, a.directions, a.hiddenSize} : Shape{a.directions, l.batch, a.hiddenSize};
}

// Y is [batch, steps, directions, h] batch-first, else [steps, directions, batch, h]. With 4
// steps, 2 directions and a batch of 3, the row for t = 1, d = 1, b = 2 in the second layout is
// (1·2 + 1)·3 + 2 = 11.
float* outputRow(Tensor& y, const RecurrentAttributes& a, const Layout& l, int64_t t, int d, int64_t b) {
    const int64_t index =
        a.batchFirst ? ((b * l.steps + t) * a.directions + d) : ((t * a.directions + d) * l.batch + b);
    return y.data<float>() + index * a.hiddenSize;
}

// y += A·x for a row-major `rows` x `columns` matrix A: the product of a
// batch-1 step, where a general matrix product spends more on setting up
// than on arithmetic.
void addMatrixVector(int64_t rows, int64_t columns, const float* a, const float* x, float* y) {
    // Adds into y rather than overwriting it. Callers that want A·x alone zero y first, as the GRU
    // does before each call.
    rowDotProducts(rows, 1, columns, a, columns, x, columns, y, 1, true);
}

// Constant weights W and R of an LSTM, packed at load per direction as the
// right operands of X·Wᵀ and H·Rᵀ: a step of one sequence then runs the
// product kernel's one-row tiles over panels, with no sums across vector
// lanes. Empty when the weights are computed at run time.
struct PackedGateWeights {
    std::vector<std::shared_ptr<const PackedMatrix>> input, recurrent;  // per direction

    // Only the input list is tested: packGateWeights fills both lists, or neither.
    bool empty() const { return input.empty(); }
};

// Packs only when W and R are float32 constants whose shapes already fit the attributes. Otherwise
// it returns an empty result, the kernel reads W and R at run time, and checkInputs reports any
// shape fault.
PackedGateWeights packGateWeights(const NodeInfo& info, const RecurrentAttributes& a, int64_t gates) {
    PackedGateWeights packed;
    const Tensor* w = info.constantInput(1);
    const Tensor* r = info.constantInput(2);
    const int64_t h = a.hiddenSize, width = gates * h;
    const auto fits = [&](const Tensor* t) {
        return t && t->type() == ElementType::Float32 && t->rank() == 3 && t->dim(0) == a.directions &&
               t->dim(1) == width && t->dim(2) > 0;
    };
    // R's depth must be h, the recurrent product's inner size. W's depth is the input size,
    // whatever it is.
    if (h <= 0 || !fits(w) || !fits(r) || r->dim(2) != h) return packed;
    const auto pack = [&](size_t index, const Tensor& t, std::vector<std::shared_ptr<const PackedMatrix>>& into) {
        // Direction d's slice of a [directions, width, depth] tensor starts d·width·depth floats
        // in. Its rows are gates, which is why it is packed as a transposed right operand.
        const int64_t depth = t.dim(2);
        for (int d = 0; d < a.directions; ++d)
            into.push_back(info.keptForm<PackedMatrix>(
                {index}, "float panels, right, transposed, direction " + std::to_string(d), [&] {
                    return PackedMatrix::pack(PackedMatrix::Side::right, t.data<float>() + d * width * depth, depth,
                                              width, true);
                }));
    };
    pack(1, *w, packed.input);
    pack(2, *r, packed.recurrent);
    // Whenever these weights were packed, the kernel reads neither W's nor R's floats again: rw
    // stays null and inputProjection returns before touching w.
    info.takeOverConstant(1);
    info.takeOverConstant(2);
    return packed;
}

// X·Wᵀ for every step of one direction, into `out`: rows are (step, batch).
// `gathered` holds steps × batch × input floats for the batch-first layout.
void inputProjection(const Tensor& x, const Tensor& w, const RecurrentAttributes& a, const Layout& l, int d,
                     int64_t gates, float* out, float* gathered, const PackedMatrix* packed = nullptr) {
    // The unpacked path must start from zeros, because addMatrixVector adds. An input size of 0
    // then returns with the projection left at zero.
    const int64_t width = gates * a.hiddenSize, rows = l.steps * l.batch;
    if (!packed) std::fill(out, out + rows * width, 0.0f);
    const float* source = x.data<float>();
    // Batch-first X is [batch, steps, input]. Copying row (b, t) to position t·batch + b makes
    // each step's batch rows contiguous, which is how the step loops read `projected +
    // t·batch·width`.
    if (a.batchFirst) {  // gather into step-major order
        for (int64_t t = 0; t < l.steps; ++t)
            for (int64_t b = 0; b < l.batch; ++b)
                std::memcpy(gathered + (t * l.batch + b) * l.inputSize, source + (b * l.steps + t) * l.inputSize,
                            static_cast<size_t>(l.inputSize) * sizeof(float));
        source = gathered;
    }
    // No rows: nothing to multiply. The gather above has already done nothing.
    if (rows == 0) return;
    if (packed) {
        packedProduct(rows, source, l.inputSize, *packed, out, width);
        return;
    }
    if (l.inputSize == 0) return;
    const float* weights = w.data<float>() + d * width * l.inputSize;
    // A single row (one step of one sequence) takes the matrix-vector path.
    if (rows == 1) {
        addMatrixVector(width, l.inputSize, weights, source, out);
        return;
    }
    // Source rows times the transposed weight slice, overwriting out (the scale on out is 0).
    matrixProduct(false, true, rows, width, l.inputSize, 1.0f, source, l.inputSize, weights, l.inputSize, 0.0f, out,
                  width);
}

// The all-steps output Y, zeroed (steps past a sequence's length stay 0), or
// null when the graph does not use it.
Tensor* zeroedSequenceOutput(KernelContext& c, const RecurrentAttributes& a, const Layout& l) {
    // Zeroing matters because rows past a sequence's length are skipped by the step loops and
    // never written.
    if (!c.wantsOutput(0)) return nullptr;
    Tensor& y = c.output(0);
    const int64_t h = a.hiddenSize;
    y.resize(ElementType::Float32,
             a.batchFirst ? Shape{l.batch, l.steps, a.directions, h} : Shape{l.steps, a.directions, l.batch, h});
    std::fill(y.data<float>(), y.data<float>() + y.count(), 0.0f);
    return &y;
}

// Steps to compute: none when there is no batch or no hidden state.
int64_t activeSteps(const Layout& l, int64_t hidden) { return l.batch == 0 || hidden == 0 ? 0 : l.steps; }

// With clip 3, a value of 5 becomes 3 and -7 becomes -3. A clip of 0 passes v through.
float clipped(float v, float clip) { return clip > 0 ? std::clamp(v, -clip, clip) : v; }

// One step of an LSTM cell with the usual activations, no peepholes and no
// clipping, a vector at a time: gates [i o f c] of `h` each, in place;
// `bias` is the sum of both biases (or null).
void lstmCellStep(float* gates, const float* bias, int64_t h, float* cell, float* hidden) {
    // Works on whole vectors and clobbers `gates`. On return, cell holds c' and hidden holds h'.
    const auto add = VectorOperation::add, multiply = VectorOperation::mul;
    if (bias) vectorArithmetic(add, gates, 1, bias, 1, gates, 4 * h);
    // The first 3h lanes are i, o and f, all under sigmoid. The last h lanes are the candidate,
    // under tanh.
    vectorSigmoid(gates, gates, 3 * h);
    vectorTanh(gates + 3 * h, gates + 3 * h, h);
    float* input = gates;
    const float* output = gates + h;
    const float* forget = gates + 2 * h;
    const float* candidate = gates + 3 * h;
    // cell = forget * cell + input * candidate, each product rounded.
    vectorArithmetic(multiply, input, 1, candidate, 1, input, h);
    // forget·cell is written in place, so the caller's cell buffer becomes c' once the sum below
    // lands.
    vectorArithmetic(multiply, forget, 1, cell, 1, cell, h);
    vectorArithmetic(add, cell, 1, input, 1, cell, h);
    // tanh reads the new cell. This must follow the cell update, and the output gate scales it
    // last.
    vectorTanh(cell, hidden, h);
    vectorArithmetic(multiply, hidden, 1, output, 1, hidden, h);
}

// Attributes are parsed and weights packed once here; the returned lambda captures copies of both
// and runs per call.
KernelFunction makeLSTM(const NodeInfo& info) {
    RecurrentAttributes a(info, 3, {"Sigmoid", "Tanh", "Tanh"});
    PackedGateWeights packed = packGateWeights(info, a, 4);
    return [a, packed](KernelContext& c) {
        const Layout l = checkInputs(c, a, 4);
        const int64_t h = a.hiddenSize, width = 4 * h;
        const Tensor& x = c.input(0);
        const Tensor& w = c.input(1);
        const Tensor& r = c.input(2);
        Tensor* y = zeroedSequenceOutput(c, a, l);
        // Final states go straight into the outputs the graph reads.
        Tensor unusedH, unusedC;
        // Unread final states still go into local tensors, because writeState writes after every
        // direction.
        Tensor& finalH = c.wantsOutput(1) ? c.output(1) : unusedH;
        Tensor& finalC = c.wantsOutput(2) ? c.output(2) : unusedC;
        finalH.resize(ElementType::Float32, stateShape(a, l));
        finalC.resize(ElementType::Float32, stateShape(a, l));
        // Each buffer takes its own scratch slot, 0 to 5, so none overlaps another.
        float* projected = c.scratch<float>(0, l.steps * l.batch * width);
        float* gates = c.scratch<float>(1, l.batch * width);
        float* hidden = c.scratch<float>(2, l.batch * h);
        float* cell = c.scratch<float>(3, l.batch * h);
        float* gathered = a.batchFirst ? c.scratch<float>(4, l.steps * l.batch * l.inputSize) : nullptr;
        float* summedBias = c.scratch<float>(5, width);
        for (int d = 0; d < a.directions; ++d) {
            // In a bidirectional layer, direction 1 always runs backward.
            const bool reverse = a.reverseOnly || d == 1;
            // This direction's gate, cell and hidden activations, at offsets d·3, d·3 + 1 and d·3
            // + 2.
            const Activation f = a.activations[static_cast<size_t>(d * 3)],
                             g = a.activations[static_cast<size_t>(d * 3 + 1)],
                             act = a.activations[static_cast<size_t>(d * 3 + 2)];
            const PackedMatrix* packedInput = packed.empty() ? nullptr : packed.input[static_cast<size_t>(d)].get();
            const PackedMatrix* packedRecurrent =
                packed.empty() ? nullptr : packed.recurrent[static_cast<size_t>(d)].get();
            // One step of one sequence: the input's product starts from the
            // summed biases and goes straight into the gates.
            const bool oneStep = packedInput && l.steps == 1 && l.batch == 1;
            if (!oneStep) inputProjection(x, w, a, l, d, 4, projected, gathered, packedInput);
            // ONNX LSTM inputs 5 and 6 are initial_h and initial_c. Input 7, read below, holds the
            // peepholes.
            initialState(c, 5, a, l, d, hidden);
            initialState(c, 6, a, l, d, cell);
            // Each direction holds 2·width bias floats: Wb first, then Rb.
            const float* bias = c.hasInput(3) ? c.input(3).data<float>() + d * 2 * width : nullptr;
            // Peephole vectors per direction, in the order i, o, f at offsets 0, h and 2h.
            const float* peep = c.hasInput(7) ? c.input(7).data<float>() + d * 3 * h : nullptr;
            const float* rw = packedRecurrent ? nullptr : r.data<float>() + d * width * h;
            const bool standardGates =
                !peep && a.clip <= 0 && f == sigmoid && g == hyperbolicTangent && act == hyperbolicTangent;
            // Both biases summed once for every step of the direction.
            const bool summed = (standardGates || oneStep) && bias;
            if (summed) vectorArithmetic(VectorOperation::add, bias, 1, bias + width, 1, summedBias, width);
            // The batch's sequences are independent: with threads to spare,
            // each takes a share of them through every step alone, instead
            // of the threads sharing out each step's small product and
            // joining once a step. Each row's sums are the same.
            if (standardGates && packedRecurrent && !oneStep && l.batch > 1 && threadBudget() > 1) {
                parallelRange(l.batch, 1, [&](int64_t first, int64_t last) {
                    const int64_t rows = last - first;
                    thread_local std::vector<float> sliceGates, sliceHidden, sliceCell;
                    sliceGates.resize(static_cast<size_t>(rows * width));
                    sliceHidden.assign(hidden + first * h, hidden + last * h);
                    sliceCell.assign(cell + first * h, cell + last * h);
                    for (int64_t step = 0; step < activeSteps(l, h); ++step) {
                        const int64_t t = reverse ? l.steps - 1 - step : step;
                        // Rows first..last of step t are contiguous, because the projection is
                        // step-major.
                        std::memcpy(sliceGates.data(), projected + (t * l.batch + first) * width,
                                    static_cast<size_t>(rows * width) * sizeof(float));
                        // The gates already hold the projection. The trailing 1.0f arguments add
                        // H·Rᵀ to it.
                        packedProduct(rows, sliceHidden.data(), h, *packedRecurrent, sliceGates.data(), width, {}, 1.0f,
                                      1.0f);
                        for (int64_t r = 0; r < rows; ++r) {
                            const int64_t length = c.hasInput(4) ? c.input(4).integerAt(first + r) : l.steps;
                            // Forward runs skip steps at or past the length. Reverse runs skip t ≥
                            // length, so a length of 3 in 5 steps starts at t = 2. A skipped
                            // sequence keeps its state, so its final state is the one from its
                            // last valid step.
                            if (reverse ? (t >= length) : (step >= length)) continue;
                            float* hb = sliceHidden.data() + r * h;
                            lstmCellStep(sliceGates.data() + r * width, bias ? summedBias : nullptr, h,
                                         sliceCell.data() + r * h, hb);
                            if (y)
                                std::memcpy(outputRow(*y, a, l, t, d, first + r), hb,
                                            static_cast<size_t>(h) * sizeof(float));
                        }
                    }
                    // Each worker copies back only its own disjoint range.
                    std::copy(sliceHidden.begin(), sliceHidden.end(), hidden + first * h);
                    std::copy(sliceCell.begin(), sliceCell.end(), cell + first * h);
                });
                // The final states are written here because the serial loop below is skipped for
                // this direction.
                writeState(finalH, a, l, d, hidden);
                writeState(finalC, a, l, d, cell);
                continue;
            }
            for (int64_t step = 0; step < activeSteps(l, h); ++step) {
                const int64_t t = reverse ? l.steps - 1 - step : step;
                if (oneStep)
                    packedFewRowsTransposed(1, x.data<float>(), l.inputSize, *packedInput, 0, l.inputSize,
                                            summed ? summedBias : nullptr, gates);
                else
                    std::memcpy(gates, projected + t * l.batch * width,
                                static_cast<size_t>(l.batch * width) * sizeof(float));
                // Packed, batch-of-1 and general recurrent products. The general one adds to
                // gates, since its output scale is 1.
                if (packedRecurrent)
                    packedProduct(l.batch, hidden, h, *packedRecurrent, gates, width, {}, 1.0f, 1.0f);
                else if (l.batch == 1)
                    addMatrixVector(width, h, rw, hidden, gates);
                else
                    matrixProduct(false, true, l.batch, width, h, 1.0f, hidden, h, rw, h, 1.0f, gates, width);
                for (int64_t b = 0; b < l.batch; ++b) {
                    const int64_t length = c.hasInput(4) ? c.input(4).integerAt(b) : l.steps;
                    if (reverse ? (t >= length) : (step >= length)) continue;
                    float* gb = gates + b * width;
                    float* hb = hidden + b * h;
                    float* cb = cell + b * h;
                    if (standardGates) {
                        // In one-step mode the bias is already inside the product, so it must not
                        // be added twice.
                        lstmCellStep(gb, bias && !oneStep ? summedBias : nullptr, h, cb, hb);
                        if (y) std::memcpy(outputRow(*y, a, l, t, d, b), hb, static_cast<size_t>(h) * sizeof(float));
                        continue;
                    }
                    // The general path handles peepholes, clipping and other activations element
                    // by element, in the same [i o f c] gate order.
                    for (int64_t j = 0; j < h; ++j) {
                        float gi = gb[j], go = gb[h + j], gf = gb[2 * h + j], gc = gb[3 * h + j];
                        // Both biases are added per element here, because this path does not use
                        // summedBias.
                        if (bias && !oneStep) {
                            gi += bias[j] + bias[width + j];
                            go += bias[h + j] + bias[width + h + j];
                            gf += bias[2 * h + j] + bias[width + 2 * h + j];
                            gc += bias[3 * h + j] + bias[width + 3 * h + j];
                        }
                        // The input and forget peepholes read the previous cell. The output
                        // peephole on the line below reads the new one, so the cell update has to
                        // come between them.
                        if (peep) {
                            gi += peep[j] * cb[j];
                            gf += peep[2 * h + j] * cb[j];
                        }
                        // The gate activation f serves i, forget and o. The cell activation g
                        // serves the candidate, and the hidden activation `act` serves the cell.
                        const float i = f(clipped(gi, a.clip)), forget = f(clipped(gf, a.clip)),
                                    candidate = g(clipped(gc, a.clip));
                        cb[j] = forget * cb[j] + i * candidate;
                        if (peep) go += peep[h + j] * cb[j];
                        const float o = f(clipped(go, a.clip));
                        hb[j] = o * act(cb[j]);
                    }
                    if (y) std::memcpy(outputRow(*y, a, l, t, d, b), hb, static_cast<size_t>(h) * sizeof(float));
                }
            }
            // Written after all steps of the direction. Sequences past their lengths hold their
            // last valid state.
            writeState(finalH, a, l, d, hidden);
            writeState(finalC, a, l, d, cell);
        }
    };
}

// An LSTM cell merged from its nodes (lstmCellOperator): both products run
// as one, the two inputs side by side against both weights stacked along the
// depth, packed at load with the gates' columns in the order the cell step
// takes ([i o f g]) and the biases summed, so each weight is read once and
// the sums start from the bias; then the vectorised cell step.
KernelFunction makeLSTMCell(const NodeInfo& info) {
    // The fusion writes `gates` as the Split parts of i, o, f and the candidate. Inputs 0–2 and
    // 3–5 are the two Gemms' operand, weights and bias, input 6 is the previous cell, and the
    // optional input 7 is the Split's sizes.
    const std::vector<int64_t> order = info.attributes.integers("gates");
    const std::vector<int64_t> transposed = info.attributes.integers("trans_b");
    const Tensor* weights[2] = {info.constantInput(1), info.constantInput(4)};
    const Tensor* biases[2] = {info.constantInput(2), info.constantInput(5)};
    if (order.size() != 4 || transposed.size() != 2) info.fail("the cell needs four gates and two products");
    int64_t depths[2] = {0, 0}, width = 0;
    for (size_t p = 0; p < 2; ++p) {
        const Tensor* w = weights[p];
        if (!w || !biases[p] || w->type() != ElementType::Float32 || biases[p]->type() != ElementType::Float32 ||
            w->rank() != 2)
            info.fail("the cell's weights and biases must be float32 constants");
        // A transposed weight is [columns, depth]; otherwise it is [depth, columns].
        const int64_t columns = w->dim(transposed[p] ? 0 : 1);
        depths[p] = w->dim(transposed[p] ? 1 : 0);
        // Both products must give the same width, made of four gates. The bias must hold one value
        // per column.
        if ((p > 0 && columns != width) || columns % 4 != 0 || biases[p]->count() != columns)
            info.fail("the cell's products do not give four gates of one size");
        width = columns;
    }
    const int64_t h = width / 4, depth = depths[0] + depths[1];
    // The Split's sizes are checked here, as four constants equal to h, because the fusion pass
    // could not read them.
    if (info.hasInput(7)) {
        const Tensor* sizes = info.constantInput(7);
        bool equal = sizes && sizes->count() == 4 && sizes->type() == ElementType::Int64;
        for (int64_t part = 0; equal && part < 4; ++part) equal = sizes->integerAt(part) == h;
        if (!equal) info.fail("the cell's gates must be four constant parts of " + std::to_string(h));
    }
    // `order` must be a permutation of 0..3. The post-increment is nonzero on a second sighting of
    // a part, which rejects duplicates.
    std::vector<int64_t> seen(4, 0);
    for (int64_t part : order)
        if (part < 0 || part > 3 || seen[static_cast<size_t>(part)]++) info.fail("the cell's gates are not four parts");
    // Column j of the cell's gates is column source(j) of the products.
    const auto source = [&](int64_t j) { return order[static_cast<size_t>(j / std::max<int64_t>(h, 1))] * h + j % h; };
    // Each output column gets one row of depth floats: the first product's k1 weights, then the
    // second's k2. This matches each joined input row [a1 | a2], so [a1 a2]·[W1; W2] equals a1·W1
    // + a2·W2 in a single product.
    auto packed = info.keptForm<PackedMatrix>({1, 4}, "LSTM cell weights stacked, gates i o f g, float panels", [&] {
        std::vector<float> stacked(static_cast<size_t>(width * depth));  // a row of depth per column
        for (int64_t j = 0; j < width; ++j) {
            float* row = stacked.data() + j * depth;
            for (size_t p = 0; p < 2; ++p) {
                const float* w = weights[p]->data<float>();
                const int64_t k = depths[p], column = source(j);
                for (int64_t i = 0; i < k; ++i) *row++ = transposed[p] ? w[column * k + i] : w[i * width + column];
            }
        }
        return PackedMatrix::pack(PackedMatrix::Side::right, stacked.data(), depth, width, true);
    });
    // The biases are reordered like the columns and summed, so the product's epilogue adds one
    // bias.
    std::vector<float> bias(static_cast<size_t>(width));
    for (int64_t j = 0; j < width; ++j)
        bias[static_cast<size_t>(j)] = biases[0]->data<float>()[source(j)] + biases[1]->data<float>()[source(j)];
    // Only the two weights are taken over. The biases live on in the captured vector.
    info.takeOverConstant(1);
    info.takeOverConstant(4);
    return [packed, bias, k1 = depths[0], k2 = depths[1], h](KernelContext& c) {
        const Tensor& a1 = c.input(0);
        const Tensor& a2 = c.input(3);
        const Tensor& cell = c.input(6);
        // A rank other than 2 gives batch -1, which no shape matches, so the check below fails.
        const int64_t batch = a1.rank() == 2 ? a1.dim(0) : -1, depth = k1 + k2, width = 4 * h;
        const auto fits = [&](const Tensor& t, int64_t columns) {
            return t.type() == ElementType::Float32 && t.shape() == Shape{batch, columns};
        };
        if (!fits(a1, k1) || !fits(a2, k2) || !fits(cell, h))
            kernelFailure("cell inputs " + describeShape(a1.shape()) + ", " + describeShape(a2.shape()) + " and " +
                          describeShape(cell.shape()) + " do not fit products of depth " + std::to_string(k1) +
                          " and " + std::to_string(k2) + " into gates of " + std::to_string(h));
        Tensor& hidden = c.output(0);
        Tensor& nextCell = c.output(1);
        hidden.resize(ElementType::Float32, {batch, h});
        nextCell.resize(ElementType::Float32, {batch, h});
        // Row b of `joined` is a1's row followed by a2's row, depth floats in all.
        float* joined = c.scratch<float>(0, batch * depth);
        float* gates = c.scratch<float>(1, batch * width);
        for (int64_t b = 0; b < batch; ++b) {
            std::copy_n(a1.data<float>() + b * k1, k1, joined + b * depth);
            std::copy_n(a2.data<float>() + b * k2, k2, joined + b * depth + k1);
        }
        // A single row takes the few-rows product with the bias. Larger batches add the bias
        // through the epilogue.
        if (batch == 1) {
            packedFewRowsTransposed(1, joined, depth, *packed, 0, depth, bias.data(), gates);
        } else {
            ProductEpilogue epilogue;
            epilogue.columnBias = bias.data();
            packedProduct(batch, joined, depth, *packed, gates, width, epilogue);
        }
        // The previous cell is copied first because lstmCellStep updates the cell in place. The
        // graph's input cell stays unchanged.
        std::copy_n(cell.data<float>(), batch * h, nextCell.data<float>());
        for (int64_t b = 0; b < batch; ++b)
            lstmCellStep(gates + b * width, nullptr, h, nextCell.data<float>() + b * h, hidden.data<float>() + b * h);
    };
}

// The GRU is never packed. Its gates are z, r and h, each h wide, in that order within W, R and
// both biases.
KernelFunction makeGRU(const NodeInfo& info) {
    RecurrentAttributes a(info, 2, {"Sigmoid", "Tanh"});
    return [a](KernelContext& c) {
        const Layout l = checkInputs(c, a, 3);
        const int64_t h = a.hiddenSize, width = 3 * h;
        const Tensor& x = c.input(0);
        const Tensor& w = c.input(1);
        const Tensor& r = c.input(2);
        Tensor* y = zeroedSequenceOutput(c, a, l);
        Tensor unusedH;
        Tensor& finalH = c.wantsOutput(1) ? c.output(1) : unusedH;
        finalH.resize(ElementType::Float32, stateShape(a, l));
        // Floats in one state for the whole batch.
        const int64_t states = l.batch * h;
        float* projected = c.scratch<float>(0, l.steps * l.batch * width);
        float* recurrent = c.scratch<float>(1, l.batch * width);
        float* hidden = c.scratch<float>(2, states);
        float* gated = c.scratch<float>(3, states);
        float* z = c.scratch<float>(4, states);
        float* reset = c.scratch<float>(5, states);
        float* gathered = a.batchFirst ? c.scratch<float>(6, l.steps * l.batch * l.inputSize) : nullptr;
        for (int d = 0; d < a.directions; ++d) {
            const bool reverse = a.reverseOnly || d == 1;
            const Activation f = a.activations[static_cast<size_t>(d * 2)],
                             g = a.activations[static_cast<size_t>(d * 2 + 1)];
            inputProjection(x, w, a, l, d, 3, projected, gathered);
            // Input 5 is initial_h; the GRU has no cell state.
            initialState(c, 5, a, l, d, hidden);
            const float* bias = c.hasInput(3) ? c.input(3).data<float>() + d * 2 * width : nullptr;
            const float* rw = r.data<float>() + d * width * h;
            for (int64_t step = 0; step < activeSteps(l, h); ++step) {
                const int64_t t = reverse ? l.steps - 1 - step : step;
                const float* xp = projected + t * l.batch * width;
                // Update and reset gates: H·[Rz Rr]ᵀ.
                if (l.batch == 1) {
                    // Zeroed first because addMatrixVector adds.
                    std::fill(recurrent, recurrent + 2 * h, 0.0f);
                    addMatrixVector(2 * h, h, rw, hidden, recurrent);
                } else {
                    matrixProduct(false, true, l.batch, 2 * h, h, 1.0f, hidden, h, rw, h, 0.0f, recurrent, width);
                }
                for (int64_t b = 0; b < l.batch; ++b)
                    for (int64_t j = 0; j < h; ++j) {
                        const float* rb = recurrent + b * width;
                        const float* xb = xp + b * width;
                        // Each gate sums the projection, the recurrent product and both biases.
                        // Rows past a sequence's length are computed but skipped below.
                        float gz = xb[j] + rb[j], gr = xb[h + j] + rb[h + j];
                        if (bias) {
                            gz += bias[j] + bias[width + j];
                            gr += bias[h + j] + bias[width + h + j];
                        }
                        z[b * h + j] = f(clipped(gz, a.clip));
                        reset[b * h + j] = f(clipped(gr, a.clip));
                    }
                // Candidate: the reset applies before or after the recurrent product.
                const float* source = hidden;
                // Without linear_before_reset, r⊙h enters the product. With it, the product uses
                // h, and r scales the product plus Rbh afterward.
                if (!a.linearBeforeReset) {
                    for (int64_t i = 0; i < states; ++i) gated[i] = reset[i] * hidden[i];
                    source = gated;
                }
                if (l.batch == 1) {
                    std::fill(recurrent + 2 * h, recurrent + 3 * h, 0.0f);
                    // Rh's rows start 2h·h floats into the direction's R slice.
                    addMatrixVector(h, h, rw + 2 * h * h, source, recurrent + 2 * h);
                } else {
                    matrixProduct(false, true, l.batch, h, h, 1.0f, source, h, rw + 2 * h * h, h, 0.0f,
                                  recurrent + 2 * h, width);
                }
                for (int64_t b = 0; b < l.batch; ++b) {
                    const int64_t length = c.hasInput(4) ? c.input(4).integerAt(b) : l.steps;
                    if (reverse ? (t >= length) : (step >= length)) continue;
                    float* hb = hidden + b * h;
                    const float* xb = xp + b * width;
                    const float* rb = recurrent + b * width;
                    for (int64_t j = 0; j < h; ++j) {
                        // `rbh` is the recurrent bias of the candidate, and `wbh` its input bias.
                        const float rbh = bias ? bias[width + 2 * h + j] : 0.0f, wbh = bias ? bias[2 * h + j] : 0.0f;
                        const float resetGate = reset[b * h + j];
                        const float recurrentPart =
                            a.linearBeforeReset ? resetGate * (rb[2 * h + j] + rbh) : rb[2 * h + j] + rbh;
                        const float candidate = g(clipped(xb[2 * h + j] + recurrentPart + wbh, a.clip));
                        const float update = z[b * h + j];
                        // h' = (1 − z)·candidate + z·h. With z = 0.25, a candidate of 1 and h = 0,
                        // the result is 0.75. All products of this step read the state before any
                        // row is updated.
                        hb[j] = (1 - update) * candidate + update * hb[j];
                    }
                    if (y) std::memcpy(outputRow(*y, a, l, t, d, b), hb, static_cast<size_t>(h) * sizeof(float));
                }
            }
            writeState(finalH, a, l, d, hidden);
        }
    };
}

}  // namespace

// Each operator name maps to the factory that builds its kernel, including the merged cell the
// fusion pass emits.
void registerRecurrentKernels(KernelRegistry& r) {
    r["LSTM"] = {makeLSTM};
    r["GRU"] = {makeGRU};
    r[lstmCellOperator] = {makeLSTMCell};
}

}  // namespace onnxgraph
