// The kernels of a voice activity step take paths of their own for small
// shapes. 1-D convolutions: each position's inputs against packed filters (or
// dot products, for few filters) for up to four output positions, whole input
// runs for one channel per group, depthwise ones channel by channel a vector
// of positions at a time, im2col rows (short ones element by element, long
// ones copied) otherwise; recurrent layers: matrix-vector products for one
// sequence.
#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/Detail/KernelChain.h"
#include "Platform/ONNX/Detail/OperandContext.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"
#include "RandomTensor.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

using namespace onnxgraph;
using lorvane::testing::randomTensor;

namespace {

Attribute textAttribute(std::string value) {
    Attribute attribute;
    attribute.kind = Attribute::Kind::text;
    attribute.s = std::move(value);
    return attribute;
}

struct Geometry {
    const char* path;
    int64_t batch, channels, filters, length, taps, stride, dilation, padBegin, padEnd, group;
    bool bias;
    // Filters mirrored about their middle tap, as a Fourier basis is: by
    // turns w[n] == w[taps - n], w[n] == -w[taps - n], and 0 past tap 0, in
    // runs of `mirroredRun` filters of a kind.
    bool mirrored = false;
    int64_t mirroredRun = 1;
};

void mirror(Tensor& w, int64_t run) {
    const int64_t filters = w.dim(0), taps = w.dim(2);
    for (int64_t f = 0; f < filters; ++f) {
        float* row = w.data<float>() + f * taps;
        const int64_t kind = f / run % 3;
        for (int64_t n = 1; n < taps; ++n) {
            if (kind == 2)
                row[n] = 0.0f;
            else if (taps - n < n)
                row[n] = kind == 0 ? row[taps - n] : -row[taps - n];
            else if (taps - n == n && kind == 1)
                row[n] = 0.0f;
        }
    }
}

}  // namespace

TEST(SmallStepKernels, EveryConvolutionPathMatchesASumInDouble) {
    const Geometry cases[] = {
        {"one position, padded", 1, 129, 128, 1, 3, 1, 1, 1, 1, 1, true},
        {"two positions, strided", 2, 64, 64, 3, 3, 2, 1, 1, 1, 1, true},
        {"two positions, grouped and dilated", 1, 6, 4, 5, 2, 1, 3, 0, 0, 2, false},
        {"four positions of 256 taps over one channel", 1, 1, 258, 640, 256, 128, 1, 0, 0, 1, false},
        {"four positions, odd filter count", 1, 129, 127, 4, 3, 1, 1, 1, 1, 1, true},
        {"one position, taps past both ends", 1, 64, 128, 1, 3, 1, 1, 1, 1, 1, true},
        {"two positions, strided, the first one padded", 1, 128, 64, 4, 3, 2, 1, 1, 1, 1, true},
        {"three positions, one tap, strided", 2, 7, 5, 5, 1, 2, 1, 0, 0, 1, true},
        {"three positions, filters past a whole number of vectors", 2, 5, 37, 3, 3, 1, 1, 1, 1, 1, true},
        {"3 taps over a signal of two, padded past both ends", 2, 3, 4, 2, 3, 1, 1, 2, 2, 1, true},
        {"framing, one channel, long runs of taps", 1, 1, 16, 200, 32, 16, 1, 0, 0, 1, true},
        {"framing, one channel per group", 2, 2, 6, 20, 4, 3, 1, 2, 1, 2, true},
        {"five positions, padding past both ends", 1, 5, 7, 3, 4, 1, 1, 2, 3, 1, true},
        {"long rows", 2, 3, 5, 70, 5, 1, 2, 3, 1, 1, true},
        {"depthwise, vectors of positions and a partial one", 2, 24, 24, 150, 9, 1, 1, 4, 4, 24, true},
        {"depthwise, dilated, every position at an edge", 1, 5, 5, 7, 4, 1, 3, 6, 5, 5, false},
        {"depthwise, strided", 1, 4, 4, 37, 3, 2, 1, 1, 1, 4, true},
        {"mirrored filters, four positions over one channel", 2, 1, 7, 56, 32, 8, 1, 0, 0, 1, true, true},
        {"mirrored filters of odd taps, padded", 1, 1, 5, 9, 7, 3, 1, 2, 3, 1, false, true},
        // Runs of 20 and 40 filters of a kind (packed) and a short last one.
        {"mirrored filters in long runs", 1, 1, 70, 40, 16, 8, 1, 0, 0, 1, true, true, 20},
    };
    std::mt19937 generator(11);
    for (const Geometry& g : cases) {
        SCOPED_TRACE(g.path);
        Attributes attributes;
        attributes.values["strides"] = integersAttribute({g.stride});
        attributes.values["dilations"] = integersAttribute({g.dilation});
        attributes.values["pads"] = integersAttribute({g.padBegin, g.padEnd});
        attributes.values["group"] = integerAttribute(g.group);
        const int64_t groupChannels = g.channels / g.group, groupFilters = g.filters / g.group;
        const Tensor x = randomTensor({g.batch, g.channels, g.length}, generator);
        Tensor w = randomTensor({g.filters, groupChannels, g.taps}, generator);
        if (g.mirrored) mirror(w, g.mirroredRun);
        const Tensor b = randomTensor({g.filters}, generator);
        // Filters given at run time, and constant ones the kernel may lay out
        // anew at load.
        for (const bool constant : {false, true}) {
            SCOPED_TRACE(constant ? "constant filters" : "filters at run time");
            const KernelFunction conv =
                standaloneKernel("Conv", g.bias ? 3 : 2, 1, attributes, 17, {nullptr, constant ? &w : nullptr});
            OperandContext context({&x, &w, g.bias ? &b : nullptr});
            conv(context);
            const Tensor& y = context.output(0);

            const int64_t span = g.dilation * (g.taps - 1) + 1;
            const int64_t positions = (g.length + g.padBegin + g.padEnd - span) / g.stride + 1;
            ASSERT_EQ(y.shape(), (Shape{g.batch, g.filters, positions}));
            for (int64_t n = 0; n < g.batch; ++n)
                for (int64_t f = 0; f < g.filters; ++f)
                    for (int64_t t = 0; t < positions; ++t) {
                        double sum = g.bias ? b.data<float>()[f] : 0.0, magnitude = std::abs(sum);
                        for (int64_t c = 0; c < groupChannels; ++c)
                            for (int64_t k = 0; k < g.taps; ++k) {
                                const int64_t at = t * g.stride + k * g.dilation - g.padBegin;
                                if (at < 0 || at >= g.length) continue;
                                const int64_t channel = f / groupFilters * groupChannels + c;
                                const double term = double(w.data<float>()[(f * groupChannels + c) * g.taps + k]) *
                                                    x.data<float>()[(n * g.channels + channel) * g.length + at];
                                sum += term;
                                magnitude += std::abs(term);
                            }
                        const float got = y.data<float>()[(n * g.filters + f) * positions + t];
                        ASSERT_NEAR(got, sum, 1e-5 * magnitude + 1e-6)
                            << "batch " << n << ", filter " << f << ", position " << t;
                    }
        }
    }
}

// Reflect padding (a framing step pads its window so): pads within one
// reflection of the edge, as a step has, and pads that reflect more than once.
TEST(SmallStepKernels, ReflectPaddingMatchesRepeatedReflection) {
    // Rows padded at their ends within one reflection (each row's ends
    // around a copy of it), beyond it (the table of positions), and the edge
    // and constant modes, whose ends repeat the edge or hold 0.
    const struct {
        const char* mode;
        int64_t length, before, after;
    } cases[] = {{"reflect", 576, 0, 64}, {"reflect", 5, 3, 4}, {"reflect", 4, 7, 9},  {"reflect", 2, 1, 3},
                 {"edge", 5, 3, 6},       {"edge", 1, 2, 0},    {"constant", 3, 2, 4}, {"constant", 7, 0, 0}};
    std::mt19937 generator(7);
    for (const auto& [mode, length, before, after] : cases) {
        SCOPED_TRACE(std::string(mode) + ": " + std::to_string(length) + " padded by " + std::to_string(before) +
                     " and " + std::to_string(after));
        Attributes attributes;
        attributes.values["mode"] = textAttribute(mode);
        const KernelFunction pad = standaloneKernel("Pad", 2, 1, attributes, 18);
        const Tensor x = randomTensor({2, length}, generator);
        Tensor pads(ElementType::Int64, {4});
        const int64_t given[] = {0, before, 0, after};
        std::copy_n(given, 4, pads.data<int64_t>());
        OperandContext context({&x, &pads});
        pad(context);
        const Tensor& y = context.output(0);
        const int64_t width = length + before + after, period = std::max<int64_t>(2 * (length - 1), 1);
        ASSERT_EQ(y.shape(), (Shape{2, width}));
        for (int64_t row = 0; row < 2; ++row)
            for (int64_t o = 0; o < width; ++o) {
                int64_t i = ((o - before) % period + period) % period;
                if (i >= length) i = period - i;
                if (std::string(mode) == "edge") i = std::clamp<int64_t>(o - before, 0, length - 1);
                const bool outside = o < before || o >= before + length;
                const float expected =
                    std::string(mode) == "constant" && outside ? 0.0f : x.data<float>()[row * length + i];
                ASSERT_EQ(y.data<float>()[row * width + o], expected) << "row " << row << ", position " << o;
            }
    }
}

// Sums and means over the last axis alone (one pass per row) give what the
// general walk gives for the same rows laid out with a trailing axis of one,
// over odd lengths, one row or several, keeping the axis or not.
TEST(SmallStepKernels, LastAxisReductionsMatchTheGeneralWalk) {
    std::mt19937 generator(11);
    for (const char* op : {"ReduceMean", "ReduceSum"})
        for (const int64_t keep : {0, 1})
            for (const auto& [rows, length] : {std::pair<int64_t, int64_t>{1, 1}, {1, 7}, {3, 33}, {2, 4}}) {
                SCOPED_TRACE(std::string(op) + (keep ? ", kept: " : ": ") + std::to_string(rows) + " x " +
                             std::to_string(length));
                Attributes attributes;
                Attribute keepDims;
                keepDims.i = keep;
                attributes.values["keepdims"] = keepDims;
                const KernelFunction reduce = standaloneKernel(op, 2, 1, attributes, 18);
                const Tensor x = randomTensor({rows, length}, generator);
                Tensor axis(ElementType::Int64, {1});
                axis.data<int64_t>()[0] = 1;
                OperandContext lastAxis({&x, &axis});
                reduce(lastAxis);
                const Tensor trailing = x.reshaped({rows, length, 1});
                OperandContext general({&trailing, &axis});
                reduce(general);
                const Tensor& fast = lastAxis.output(0);
                const Tensor& walked = general.output(0);
                ASSERT_EQ(fast.count(), rows);
                ASSERT_EQ(fast.shape(), keep ? (Shape{rows, 1}) : Shape{rows});
                for (int64_t r = 0; r < rows; ++r) EXPECT_EQ(fast.data<float>()[r], walked.data<float>()[r]);
            }
}

// Gather along every axis, with element sizes the kernel moves as values and
// one it copies in blocks: a scalar index drops the axis, a vector of them
// (one negative) replaces it.
TEST(SmallStepKernels, GatherTakesTheIndexedBlocksAlongEveryAxis) {
    const Shape shape{2, 3, 5};
    for (const ElementType type : {ElementType::Float32, ElementType::Int64, ElementType::UInt8, ElementType::Int16})
        for (int64_t axis = -1; axis < 3; ++axis)
            for (const bool scalar : {true, false}) {
                SCOPED_TRACE(elementTypeName(type) + ", axis " + std::to_string(axis) + (scalar ? ", scalar" : ""));
                Tensor data(type, shape);
                for (int64_t i = 0; i < data.count(); ++i)
                    convertElements(&i, ElementType::Int64,
                                    static_cast<std::byte*>(data.raw()) + i * static_cast<int64_t>(elementSize(type)),
                                    type, 1);
                const auto d = static_cast<size_t>(axis < 0 ? axis + 3 : axis);
                Tensor indices(ElementType::Int64, scalar ? Shape{} : Shape{2});
                indices.data<int64_t>()[0] = 1;
                if (!scalar) indices.data<int64_t>()[1] = -1;
                Attributes attributes;
                attributes.values["axis"] = integerAttribute(axis);
                OperandContext context({&data, &indices});
                standaloneKernel("Gather", 2, 1, attributes)(context);
                const Tensor& out = context.output(0);
                const int64_t taken = scalar ? 1 : 2;
                ASSERT_EQ(out.count(), data.count() / shape[d] * taken);
                // Output element (before, j, after) is data element (before, index j, after).
                int64_t before = 1, after = 1;
                for (size_t k = 0; k < 3; ++k) (k < d ? before : after) *= k == d ? 1 : shape[k];
                for (int64_t b = 0; b < before; ++b)
                    for (int64_t j = 0; j < taken; ++j)
                        for (int64_t a = 0; a < after; ++a) {
                            const int64_t index = j == 0 ? 1 : shape[d] - 1;
                            EXPECT_EQ(out.integerAt((b * taken + j) * after + a), (b * shape[d] + index) * after + a)
                                << "block " << b << ", index " << j << ", element " << a;
                        }
            }
}

// A depthwise convolution over many channels splits them over the thread
// budget; each channel's result is the one a single thread computes.
TEST(SmallStepKernels, DepthwiseConvolutionSplitOverThreadsMatchesOneThread) {
    std::mt19937 generator(3);
    const Tensor x = randomTensor({2, 256, 188}, generator);
    const Tensor w = randomTensor({256, 1, 9}, generator);
    const Tensor b = randomTensor({256}, generator);
    Attributes attributes;
    attributes.values["pads"] = integersAttribute({4, 4});
    attributes.values["group"] = integerAttribute(256);
    const KernelFunction conv = standaloneKernel("Conv", 3, 1, std::move(attributes));
    OperandContext one({&x, &w, &b}), four({&x, &w, &b});
    conv(one);
    resetParallelActivity();
    {
        ThreadBudgetScope budget(4);
        conv(four);
    }
    EXPECT_GT(parallelActivity().splitLoops, 0u);
    ASSERT_EQ(one.output(0).shape(), four.output(0).shape());
    EXPECT_EQ(std::memcmp(one.output(0).raw(), four.output(0).raw(), static_cast<size_t>(one.output(0).count()) * 4),
              0);
}

// One sequence through a recurrent layer (matrix-vector products) against the
// same sequence twice in a batch of two (the general product): every step's
// output and the final states agree, both ways through the sequence. With
// constant weights the LSTM packs them at load for the product kernel; both
// shapes of batch give the same results again. A sequence of one step (a
// streaming step's) takes a path of its own with packed weights.
TEST(SmallStepKernels, RecurrentLayersOnOneSequenceMatchTheBatchedForm) {
    constexpr int64_t inputSize = 5, hidden = 19;
    std::mt19937 generator(5);
    for (const int64_t steps : {3, 1})
        for (const auto& [op, gates, states] :
             {std::tuple{"LSTM", int64_t(4), size_t(2)}, {"GRU", int64_t(3), size_t(1)}}) {
            SCOPED_TRACE(std::string(op) + ", " + std::to_string(steps) + " steps");
            const Tensor w = randomTensor({2, gates * hidden, inputSize}, generator);
            const Tensor r = randomTensor({2, gates * hidden, hidden}, generator);
            const Tensor b = randomTensor({2, 2 * gates * hidden}, generator);
            const Tensor x = randomTensor({steps, 1, inputSize}, generator);
            const Tensor h = randomTensor({2, 1, hidden}, generator), cell = randomTensor({2, 1, hidden}, generator);
            // The same values as a batch of two identical sequences.
            auto twice = [](const Tensor& single, Shape shape) {
                Tensor doubled(ElementType::Float32, shape);
                const int64_t outer = shape[0], inner = shape[2];
                for (int64_t o = 0; o < outer; ++o)
                    for (int64_t copy = 0; copy < 2; ++copy)
                        std::copy_n(single.data<float>() + o * inner, inner,
                                    doubled.data<float>() + (o * 2 + copy) * inner);
                return doubled;
            };
            const Tensor x2 = twice(x, {steps, 2, inputSize}), h2 = twice(h, {2, 2, hidden}),
                         cell2 = twice(cell, {2, 2, hidden});
            Attributes attributes;
            attributes.values["hidden_size"] = integerAttribute(hidden);
            attributes.values["direction"] = textAttribute("bidirectional");
            const KernelFunction layer = standaloneKernel(op, gates == 4 ? 7 : 6, 1 + states, attributes);
            const KernelFunction constantWeights =
                standaloneKernel(op, gates == 4 ? 7 : 6, 1 + states, attributes, 17, {nullptr, &w, &r});
            const bool lstm = gates == 4;
            OperandContext one({&x, &w, &r, &b, nullptr, &h, lstm ? &cell : nullptr}, 1 + states);
            OperandContext batch({&x2, &w, &r, &b, nullptr, &h2, lstm ? &cell2 : nullptr}, 1 + states);
            OperandContext onePacked({&x, &w, &r, &b, nullptr, &h, lstm ? &cell : nullptr}, 1 + states);
            OperandContext batchPacked({&x2, &w, &r, &b, nullptr, &h2, lstm ? &cell2 : nullptr}, 1 + states);
            layer(one);
            layer(batch);
            constantWeights(onePacked);
            constantWeights(batchPacked);
            for (size_t output = 0; output < 1 + states; ++output)
                for (OperandContext* other : {&onePacked, &batchPacked}) {
                    const Tensor& single = one.output(output);
                    const Tensor& same = other->output(output);
                    ASSERT_EQ(same.count() % single.count(), 0);
                    const int64_t copies = same.count() / single.count(), rows = single.count() / hidden;
                    for (int64_t row = 0; row < rows; ++row)
                        for (int64_t copy = 0; copy < copies; ++copy)
                            for (int64_t j = 0; j < hidden; ++j)
                                ASSERT_NEAR(single.data<float>()[row * hidden + j],
                                            same.data<float>()[(row * copies + copy) * hidden + j], 1e-5)
                                    << "constant weights, " << copies << " copies, output " << output << ", row " << row
                                    << ", unit " << j;
                }
            for (size_t output = 0; output < 1 + states; ++output) {
                const Tensor& single = one.output(output);
                const Tensor& batched = batch.output(output);
                const int64_t rows = single.count() / hidden;  // (step, direction) or direction
                ASSERT_EQ(batched.count(), 2 * single.count()) << "output " << output;
                for (int64_t row = 0; row < rows; ++row)
                    for (int64_t copy = 0; copy < 2; ++copy)
                        for (int64_t j = 0; j < hidden; ++j)
                            ASSERT_NEAR(single.data<float>()[row * hidden + j],
                                        batched.data<float>()[(row * 2 + copy) * hidden + j], 1e-5)
                                << "output " << output << ", row " << row << ", unit " << j;
            }
        }
}

// A bidirectional LSTM over constant weights runs a batch of sequences of
// their own lengths a share per thread when it has several: the outputs and
// final states are those of one thread, bit for bit.
TEST(SmallStepKernels, RecurrentBatchSplitOverThreadsMatchesOneThread) {
    constexpr int64_t steps = 9, batch = 7, inputSize = 6, hidden = 21;
    std::mt19937 generator(9);
    const Tensor w = randomTensor({2, 4 * hidden, inputSize}, generator);
    const Tensor r = randomTensor({2, 4 * hidden, hidden}, generator);
    const Tensor b = randomTensor({2, 8 * hidden}, generator);
    const Tensor x = randomTensor({steps, batch, inputSize}, generator);
    const Tensor h = randomTensor({2, batch, hidden}, generator), cell = randomTensor({2, batch, hidden}, generator);
    Tensor lengths(ElementType::Int32, {batch});
    for (int64_t i = 0; i < batch; ++i) lengths.data<int32_t>()[i] = static_cast<int32_t>(steps - i % 4);
    Attributes attributes;
    attributes.values["hidden_size"] = integerAttribute(hidden);
    attributes.values["direction"] = textAttribute("bidirectional");
    const KernelFunction layer = standaloneKernel("LSTM", 7, 3, attributes, 17, {nullptr, &w, &r});
    OperandContext one({&x, &w, &r, &b, &lengths, &h, &cell}, 3), four({&x, &w, &r, &b, &lengths, &h, &cell}, 3);
    layer(one);
    resetParallelActivity();
    {
        ThreadBudgetScope budget(4);
        layer(four);
    }
    EXPECT_GT(parallelActivity().splitLoops, 0u);
    for (size_t output = 0; output < 3; ++output) {
        ASSERT_EQ(one.output(output).shape(), four.output(output).shape()) << output;
        EXPECT_EQ(std::memcmp(one.output(output).raw(), four.output(output).raw(),
                              static_cast<size_t>(one.output(output).count()) * 4),
                  0)
            << "output " << output;
    }
}
