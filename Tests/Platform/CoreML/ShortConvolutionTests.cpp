// 1-D convolutions take different paths by their shape: dot products of each
// filter with each position's inputs for one or two output positions, whole
// input runs for one channel per group, im2col rows (short ones element by
// element, long ones copied) otherwise. Every path against a sum in double.
#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/KernelScratch.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace onnxgraph;

namespace {

// A node's view of its operands: the inputs given, one output, and working
// buffers of its own.
class OperandContext final : public KernelContext {
public:
    // Inputs are x, w and an optional bias; a null pointer in the third place stands for an absent
    // bias.
    explicit OperandContext(std::vector<const Tensor*> inputs) : inputs_(std::move(inputs)) {}

    size_t inputCount() const override { return inputs_.size(); }
    // False past the end and for a null entry, so with no bias the kernel sees two of its three
    // inputs.
    bool hasInput(size_t index) const override { return index < inputs_.size() && inputs_[index]; }
    const Tensor& input(size_t index) const override { return *inputs_.at(index); }
    size_t outputCount() const override { return 1; }
    bool wantsOutput(size_t index) const override { return index == 0; }
    // The index is ignored: every request gets the one output tensor, which the kernel shapes and
    // fills.
    Tensor& output(size_t) override { return output_; }
    void runSubgraph(int) override { ADD_FAILURE() << "a convolution runs no subgraph"; }
    size_t subgraphOutputCount(int) const override { return 0; }
    const Tensor& subgraphOutput(int, size_t) const override { return output_; }
    // The byte count is count times element size, so a request for 10 floats asks KernelScratch
    // for 40 bytes under that index.
    void* scratchBytes(size_t index, int64_t count, size_t size) override {
        return scratch_.buffer(index, static_cast<size_t>(count) * size);
    }

private:
    std::vector<const Tensor*> inputs_;
    Tensor output_;
    KernelScratch scratch_;
};

// One case: the sizes of x, w and the convolution attributes. `path` only labels the trace;
// nothing here checks which route the kernel took.
struct Geometry {
    const char* path;
    int64_t batch, channels, filters, length, taps, stride, dilation, padBegin, padEnd, group;
    bool bias;
};

// Values are standard normal (mean 0, deviation 1), which keeps the sums below of moderate size.
Tensor randomTensor(Shape shape, std::mt19937& generator) {
    Tensor tensor(ElementType::Float32, std::move(shape));
    std::normal_distribution<float> normal;
    for (int64_t i = 0; i < tensor.count(); ++i) tensor.data<float>()[i] = normal(generator);
    return tensor;
}

}  // namespace

TEST(ShortConvolution, EveryPathMatchesASumInDouble) {
    const Geometry cases[] = {
        {"one position, padded", 1, 129, 128, 1, 3, 1, 1, 1, 1, 1, true},
        {"two positions, strided", 2, 64, 64, 3, 3, 2, 1, 1, 1, 1, true},
        {"two positions, grouped and dilated", 1, 6, 4, 5, 2, 1, 3, 0, 0, 2, false},
        {"framing, one channel", 1, 1, 258, 640, 256, 128, 1, 0, 0, 1, false},
        {"framing, one channel per group", 2, 2, 6, 20, 4, 3, 1, 2, 1, 2, true},
        {"four positions, short rows", 1, 129, 128, 4, 3, 1, 1, 1, 1, 1, true},
        {"five positions, padding past both ends", 1, 5, 7, 3, 4, 1, 1, 2, 3, 1, true},
        {"long rows", 2, 3, 5, 70, 5, 1, 2, 3, 1, 1, true},
    };
    std::mt19937 generator(11);
    for (const Geometry& g : cases) {
        SCOPED_TRACE(g.path);
        NodeInfo info;
        info.opType = "Conv";
        info.name = "conv";
        info.opset = 17;
        info.outputCount = 1;
        // Must agree with the null third input given to the context below.
        info.inputPresent = {true, true, g.bias};
        auto integers = [](std::vector<int64_t> values) {
            Attribute attribute;
            attribute.kind = Attribute::Kind::integers;
            attribute.ints = std::move(values);
            return attribute;
        };
        info.attributes.values["strides"] = integers({g.stride});
        info.attributes.values["dilations"] = integers({g.dilation});
        info.attributes.values["pads"] = integers({g.padBegin, g.padEnd});
        // Only the integer field is set on this attribute.
        Attribute group;
        group.i = g.group;
        info.attributes.values["group"] = group;
        const KernelFunction conv = kernelRegistry().at("Conv").factory(info);

        // Channels and filters split evenly among groups; with 6 channels, 4 filters and group 2,
        // each group has 3 channels and 2 filters.
        const int64_t groupChannels = g.channels / g.group, groupFilters = g.filters / g.group;
        const Tensor x = randomTensor({g.batch, g.channels, g.length}, generator);
        const Tensor w = randomTensor({g.filters, groupChannels, g.taps}, generator);
        const Tensor b = randomTensor({g.filters}, generator);
        OperandContext context({&x, &w, g.bias ? &b : nullptr});
        conv(context);
        const Tensor& y = context.output(0);

        // Extent of a dilated filter: 2 taps at dilation 3 span 4 inputs, so a length of 5 with no
        // padding gives (5 - 4) / 1 + 1 = 2 positions.
        const int64_t span = g.dilation * (g.taps - 1) + 1;
        const int64_t positions = (g.length + g.padBegin + g.padEnd - span) / g.stride + 1;
        ASSERT_EQ(y.shape(), (Shape{g.batch, g.filters, positions}));
        for (int64_t n = 0; n < g.batch; ++n)
            for (int64_t f = 0; f < g.filters; ++f)
                for (int64_t t = 0; t < positions; ++t) {
                    // The sum of absolute terms scales the tolerance, since terms of both signs
                    // can cancel to a sum near zero.
                    double sum = g.bias ? b.data<float>()[f] : 0.0, magnitude = std::abs(sum);
                    for (int64_t c = 0; c < groupChannels; ++c)
                        for (int64_t k = 0; k < g.taps; ++k) {
                            // Input index under this tap; indices that land in the padding count
                            // as zero and are skipped.
                            const int64_t at = t * g.stride + k * g.dilation - g.padBegin;
                            if (at < 0 || at >= g.length) continue;
                            // Input channel of the filter's group: with 2 filters and 3 channels
                            // per group, filter 3 is in group 1 and reads channels 3 to 5.
                            const int64_t channel = f / groupFilters * groupChannels + c;
                            // The weights are laid out as filter, then channel within the group,
                            // then tap.
                            const double term = double(w.data<float>()[(f * groupChannels + c) * g.taps + k]) *
                                                x.data<float>()[(n * g.channels + channel) * g.length + at];
                            sum += term;
                            magnitude += std::abs(term);
                        }
                    const float got = y.data<float>()[(n * g.filters + f) * positions + t];
                    // The relative part follows the size of the terms; the absolute 1e-6 covers
                    // outputs whose terms are all tiny or skipped.
                    ASSERT_NEAR(got, sum, 1e-5 * magnitude + 1e-6)
                        << "batch " << n << ", filter " << f << ", position " << t;
                }
    }
}
