// Image convolutions over constant filters run straight from the input
// (padded planes per block of rows, tiles of filters times vectors of
// positions, or over whole blocks of channels filters across the lanes
// times a few positions, 3x3 ones through the 4x4-output transform), with the bias, a merged normalisation, a residual and a Relu
// applied as each tile is stored: every shape of the table against a sum in
// double, on one thread and split over three and eight.
#include "Platform/ONNX/Detail/GraphFusion.h"
#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/Detail/KernelChain.h"
#include "Platform/ONNX/Detail/OperandContext.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"
#include "RandomTensor.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace onnxgraph;
using lorvane::testing::randomTensor;

namespace {

// One row of the table: `what` names the case in the trace, the numbers give the shapes, one
// stride and one padding for both axes, and the flags choose normalisation inputs, a residual
// input and a Relu.
struct DirectCase {
    const char* what;
    int64_t batch, channels, filters, height, width, kernelHeight, kernelWidth, stride, pad;
    bool normalized, residual, relu;
};

// A text attribute whose string is "relu". mergedConv sets it as the node's "activation" only when
// the case asks for a Relu.
Attribute reluActivation() {
    Attribute attribute;
    attribute.kind = Attribute::Kind::text;
    attribute.s = "relu";
    return attribute;
}

// Inputs 0-2, the normalisation's 3-6 when given, 8 when a residual is.
KernelFunction mergedConv(const DirectCase& k, const Tensor& w, const Tensor& b, const std::vector<Tensor>& norm) {
    NodeInfo info;
    info.opType = fusedConvolutionOperator;
    info.name = "conv";
    info.opset = 17;
    info.outputCount = 1;
    info.inputPresent = {true, true, true, k.normalized, k.normalized, k.normalized, k.normalized, false, k.residual};
    // Slot 0, the image, stays null because it arrives with each call. The filters and bias are
    // given as constants here.
    info.constantInputs = {nullptr, &w, &b};
    // The normalisation tensors are appended in scale, bias, mean, variance order so they land at
    // slots 3-6. With no normalisation, only three constant slots exist.
    for (const Tensor& t : norm) info.constantInputs.push_back(&t);
    info.attributes.values["strides"] = integersAttribute({k.stride, k.stride});
    // The same padding is put on all four sides, so a case with pad 2 pads top, bottom, left and
    // right by 2.
    info.attributes.values["pads"] = integersAttribute({k.pad, k.pad, k.pad, k.pad});
    if (k.relu) info.attributes.values["activation"] = reluActivation();
    // The kernel is built once per case and is run again for each thread count below.
    return kernelRegistry().at(fusedConvolutionOperator).factory(info);
}

}  // namespace

TEST(DirectConvolution, MatchesASumInDoubleForEveryShape) {
    const DirectCase cases[] = {
        {"3x3 over one channel (a filterbank's stem)", 2, 1, 32, 20, 37, 3, 3, 1, 1, false, false, true},
        {"3x3, residual and relu (a block's second convolution)", 1, 32, 32, 9, 40, 3, 3, 1, 1, false, true, true},
        {"3x3 strided, odd sizes, filters past a whole tile", 2, 13, 37, 11, 23, 3, 3, 2, 1, true, false, true},
        {"1x1 strided projection", 1, 24, 40, 10, 50, 1, 1, 2, 0, true, false, false},
        {"channels past a vector, rows past a tile of positions", 1, 67, 16, 5, 70, 3, 3, 1, 1, false, true, false},
        {"5x3 filter, no padding, stride 2", 1, 3, 9, 12, 17, 5, 3, 2, 0, false, false, false},
        {"padding wider than the filter reaches", 1, 4, 8, 4, 6, 3, 3, 1, 2, true, true, true},
        {"stride 3, a plane of every phase", 1, 5, 11, 14, 19, 4, 4, 3, 1, false, false, true},
        {"one output position", 3, 8, 8, 3, 3, 3, 3, 1, 0, false, true, true},
        {"rows one vector wide, filters past a whole tile", 2, 5, 13, 7, 16, 3, 3, 1, 1, true, true, true},
        {"strided rows past a vector, a residual without the Relu", 1, 6, 11, 9, 41, 3, 3, 2, 1, false, true, false},
        // Whole blocks of 16 channels and pairs of blocks of filters, with
        // columns one or two apart, take the blocked layout; 3x3 filters of
        // that kind at unit strides are transformed.
        {"blocked: two blocks of filters, channels in two passes, 5x3 unpadded", 1, 48, 32, 9, 21, 5, 3, 1, 0, false,
         false, true},
        {"blocked: a 4x4 filter at unit strides, as many taps as a transform has points", 1, 16, 32, 7, 9, 4, 4, 1, 1,
         false, true, true},
        {"transformed: four blocks of filters, rows past a transpose", 2, 16, 64, 6, 45, 3, 3, 1, 1, true, true, true},
        {"transformed: padding wider than the filter reaches, columns past a whole block", 1, 32, 64, 4, 3, 3, 3, 1, 2,
         false, true, false},
        {"transformed: a single column, rows past whole blocks", 3, 16, 32, 7, 1, 3, 3, 1, 1, true, true, true},
        {"transformed: two groups of filters over a batch", 2, 16, 128, 5, 20, 3, 3, 1, 1, false, true, true},
        {"transformed: sizes past whole blocks, rows in several bands, channels in two passes", 1, 192, 32, 35, 13, 3,
         3, 1, 1, true, true, true},
        {"transformed: groups too large to share a band, run one after another", 1, 256, 128, 5, 6, 3, 3, 1, 1, false,
         true, true},
        {"transformed: unpadded", 1, 16, 32, 8, 9, 3, 3, 1, 0, true, false, true},
        {"transformed: rows too wide for a band, split by columns", 1, 16, 32, 5, 1597, 3, 3, 1, 1, false, true, true},
        {"blocked: stride 2, odd sizes, rows past a tile", 2, 32, 64, 11, 29, 3, 3, 2, 1, true, false, true},
        {"blocked: 1x1 strided projection, a residual", 1, 16, 32, 10, 50, 1, 1, 2, 0, false, true, false},
        {"stride 3 over whole blocks keeps the tiles", 1, 16, 32, 14, 19, 4, 4, 3, 1, false, true, true},
    };
    // A fixed seed makes every run draw the same tensors, so a failure can be reproduced.
    std::mt19937 generator(134);
    for (const DirectCase& k : cases) {
        SCOPED_TRACE(k.what);
        const Tensor x = randomTensor({k.batch, k.channels, k.height, k.width}, generator);
        const Tensor w = randomTensor({k.filters, k.channels, k.kernelHeight, k.kernelWidth}, generator);
        const Tensor b = randomTensor({k.filters}, generator);
        std::vector<Tensor> norm;
        if (k.normalized) {
            norm.push_back(randomTensor({k.filters}, generator, 1.0f, 0.3f));  // scale
            norm.push_back(randomTensor({k.filters}, generator));              // bias
            norm.push_back(randomTensor({k.filters}, generator));              // mean
            norm.push_back(randomTensor({k.filters}, generator, 1.5f, 0.2f));  // variance
        }
        // This is the floored output size. For the "3x3 strided, odd sizes" case, (11 + 2 - 3) / 2
        // + 1 = 6 rows and (23 + 2 - 3) / 2 + 1 = 12 columns.
        const int64_t outHeight = (k.height + 2 * k.pad - k.kernelHeight) / k.stride + 1;
        const int64_t outWidth = (k.width + 2 * k.pad - k.kernelWidth) / k.stride + 1;
        // The residual is drawn for every case but is passed to the kernel only when `k.residual`
        // is set.
        const Tensor residual = randomTensor({k.batch, k.filters, outHeight, outWidth}, generator);
        const KernelFunction conv = mergedConv(k, w, b, norm);
        // Each thread count gets its own budget scope. The same kernel must give the same answers
        // whether the work runs whole or is split over three or eight threads.
        for (const size_t threads : {size_t(1), size_t(3), size_t(8)}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            ThreadBudgetScope budget(threads);
            // There are nine input slots, with absent ones null. Slot 7 is always null, matching
            // the `false` at that place in `inputPresent`.
            std::vector<const Tensor*> inputs = {&x, &w, &b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
            for (size_t i = 0; i < norm.size(); ++i) inputs[3 + i] = &norm[i];
            if (k.residual) inputs[8] = &residual;
            OperandContext context(inputs);
            conv(context);
            const Tensor& y = context.output(0);
            ASSERT_EQ(y.shape(), (Shape{k.batch, k.filters, outHeight, outWidth}));
            for (int64_t n = 0; n < k.batch; ++n)
                for (int64_t f = 0; f < k.filters; ++f)
                    for (int64_t oy = 0; oy < outHeight; ++oy)
                        for (int64_t ox = 0; ox < outWidth; ++ox) {
                            // The sum starts from the convolution's bias. `magnitude` adds up the
                            // absolute value of every term, so the tolerance grows where large
                            // terms cancel.
                            double sum = b.data<float>()[f], magnitude = std::abs(sum);
                            for (int64_t c = 0; c < k.channels; ++c)
                                for (int64_t i = 0; i < k.kernelHeight; ++i)
                                    for (int64_t j = 0; j < k.kernelWidth; ++j) {
                                        // These are input coordinates. Positions that fall in the
                                        // padding are skipped, which counts them as zeros. With
                                        // stride 1 and pad 1, output row 0 at tap i = 0 reads row
                                        // -1 and is skipped.
                                        const int64_t iy = oy * k.stride + i - k.pad, ix = ox * k.stride + j - k.pad;
                                        if (iy < 0 || iy >= k.height || ix < 0 || ix >= k.width) continue;
                                        // Filters are laid out as [filters, channels,
                                        // kernelHeight, kernelWidth] and the image as [batch,
                                        // channels, height, width].
                                        const double term =
                                            double(w.data<float>()[((f * k.channels + c) * k.kernelHeight + i) *
                                                                       k.kernelWidth +
                                                                   j]) *
                                            x.data<float>()[((n * k.channels + c) * k.height + iy) * k.width + ix];
                                        sum += term;
                                        magnitude += std::abs(term);
                                    }
                            if (k.normalized) {
                                // The normalisation uses variance norm[3] plus 1e-5 under the root
                                // and divides the scale norm[0] by it. The mean norm[2] is
                                // subtracted before scaling and the bias norm[1] is added after,
                                // all after the convolution's own bias.
                                const double factor =
                                    norm[0].data<float>()[f] / std::sqrt(double(norm[3].data<float>()[f]) + 1e-5);
                                sum = (sum - norm[2].data<float>()[f]) * factor + norm[1].data<float>()[f];
                                magnitude = magnitude * std::abs(factor) + std::abs(norm[1].data<float>()[f]);
                            }
                            const int64_t at = ((n * k.filters + f) * outHeight + oy) * outWidth + ox;
                            // The residual is added after the normalisation and before the Relu,
                            // in that order.
                            if (k.residual) {
                                sum += residual.data<float>()[at];
                                magnitude += std::abs(residual.data<float>()[at]);
                            }
                            if (k.relu) sum = std::max(sum, 0.0);
                            // The allowed error is 1e-5 times the accumulated magnitude plus 1e-5,
                            // so rows whose terms were large get a looser bound.
                            ASSERT_NEAR(y.data<float>()[at], sum, 1e-5 * magnitude + 1e-5)
                                << "batch " << n << ", filter " << f << ", row " << oy << ", column " << ox;
                        }
        }
    }
}

// A residual that broadcasts (one value per filter) is added as the Add
// the merge took would add it, after the normalisation and before the Relu.
TEST(DirectConvolution, BroadcastResidualIsAddedAsTheAddWould) {
    // A 6x7 image with 3x3 filters, stride 1 and pad 1 keeps its 6x7 size, so each of the 5 output
    // planes has 42 elements.
    const DirectCase k{"", 1, 3, 5, 6, 7, 3, 3, 1, 1, false, true, true};
    std::mt19937 generator(7);
    const Tensor x = randomTensor({1, 3, 6, 7}, generator);
    const Tensor w = randomTensor({5, 3, 3, 3}, generator);
    const Tensor b = randomTensor({5}, generator);
    const Tensor residual = randomTensor({1, 5, 1, 1}, generator);
    // Each of the 42 elements in filter f's plane copies residual[f]. Element 100, for example,
    // lies in plane 100 / 42 = 2.
    const Tensor full = [&] {
        Tensor t(ElementType::Float32, {1, 5, 6, 7});
        for (int64_t i = 0; i < t.count(); ++i) t.data<float>()[i] = residual.data<float>()[i / 42];
        return t;
    }();
    // The same kernel runs both contexts, so any difference comes only from the shape of the
    // residual.
    const KernelFunction conv = mergedConv(k, w, b, {});
    OperandContext broadcast({&x, &w, &b, nullptr, nullptr, nullptr, nullptr, nullptr, &residual});
    conv(broadcast);
    OperandContext whole({&x, &w, &b, nullptr, nullptr, nullptr, nullptr, nullptr, &full});
    conv(whole);
    ASSERT_EQ(broadcast.output(0).shape(), whole.output(0).shape());
    // ASSERT_FLOAT_EQ allows a few units in the last place rather than demanding identical bits.
    for (int64_t i = 0; i < whole.output(0).count(); ++i)
        ASSERT_FLOAT_EQ(broadcast.output(0).data<float>()[i], whole.output(0).data<float>()[i]) << i;
}
