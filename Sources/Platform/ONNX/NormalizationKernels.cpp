// Softmax, layer and batch normalisation.
#include "Platform/ONNX/Detail/Broadcast.h"
#include "Platform/ONNX/Detail/VectorMath.h"
#include "Platform/ONNX/Detail/VectorRows.h"

#include <algorithm>
#include <cmath>

namespace onnxgraph {

namespace {

// Every kernel below calls this on each tensor it reads as float data. Any other element type
// stops the run through kernelFailure, and the message names the type it got.
void requireFloat(const Tensor& t) {
    if (t.type() != ElementType::Float32) kernelFailure("expected float32, got " + elementTypeName(t.type()));
}

struct Moments {
    double mean;
    double inverseDeviation;  // 1 / sqrt(variance + epsilon)
};

// The mean is vectorSum divided by length. The variance is the squared deviations about that mean
// divided by length, not length - 1, and epsilon is added before the square root. For example, xs
// {1, 3} with epsilon 0 gives mean 2, squares 2, variance 1 and inverseDeviation 1.
Moments momentsOf(const float* xs, int64_t length, double epsilon) {
    const double mean = vectorSum(xs, length) / static_cast<double>(length);
    const double squares = vectorSquaredDeviations(xs, length, mean);
    return {mean, 1.0 / std::sqrt(squares / static_cast<double>(length) + epsilon)};
}

// One softmax over `length` values `inner` apart.
void softmaxRow(const float* xs, float* ys, int64_t length, int64_t inner, bool logarithmic) {
    // Values one apart are contiguous, so the vector routine takes the whole row at once.
    if (inner == 1) {
        vectorSoftmax(xs, ys, length, logarithmic);
        return;
    }
    // The largest value is subtracted before exp so that no term overflows. The shift cancels in
    // the ratio, and the sum is kept in double.
    float peak = -INFINITY;
    for (int64_t k = 0; k < length; ++k) peak = std::max(peak, xs[k * inner]);
    double sum = 0;
    for (int64_t k = 0; k < length; ++k) {
        const float e = std::exp(xs[k * inner] - peak);
        ys[k * inner] = e;
        sum += e;
    }
    // Log-softmax is recomputed from the inputs as x - peak - log(sum) rather than as the log of
    // the stored exponentials. The exponentials written above serve only to build the sum.
    if (logarithmic) {
        const float logSum = static_cast<float>(std::log(sum));
        for (int64_t k = 0; k < length; ++k) ys[k * inner] = xs[k * inner] - peak - logSum;
    } else {
        const float scale = static_cast<float>(1.0 / sum);
        for (int64_t k = 0; k < length; ++k) ys[k * inner] *= scale;
    }
}

// The axis and opset are read once, when the node is planned, and the returned function runs on
// each call. Before opset 13 the default axis is 1 and every dimension from the axis on joins one
// softmax. From opset 13 the default is -1 and only the axis dimension does.
KernelFunction makeSoftmax(const NodeInfo& info, bool logarithmic) {
    const bool legacy = info.opset < 13;  // older sets flatten to 2-D around the axis
    const int64_t axisAttribute = info.attributes.integer("axis", legacy ? 1 : -1);
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        requireFloat(x);
        const int64_t rank = static_cast<int64_t>(x.rank());
        // For a rank-0 input the loop does not run, so outer, length and inner stay 1 and the
        // single value makes one row.
        const int64_t axis = rank == 0 ? 0 : normalizeAxis(axisAttribute, rank);
        // Example, shape [2,3,4] with axis 1. From opset 13 this gives outer 2, length 3, inner 4.
        // Before it, length takes the trailing dimensions too, giving outer 2, length 12, inner 1.
        int64_t outer = 1, length = 1, inner = 1;
        for (int64_t d = 0; d < rank; ++d) {
            if (d < axis)
                outer *= x.dim(static_cast<size_t>(d));
            else if (d == axis || legacy)
                length *= x.dim(static_cast<size_t>(d));
            else
                inner *= x.dim(static_cast<size_t>(d));
        }
        Tensor& out = c.output(0);
        out.resize(ElementType::Float32, x.shape());
        const float* px = x.data<float>();
        float* py = out.data<float>();
        // Each of the outer * inner rows is one independent softmax, and rowGrain(length) sizes
        // each thread's share by the row's length.
        parallelRange(outer * inner, rowGrain(length), [&](int64_t firstRow, int64_t lastRow) {
            for (int64_t row = firstRow; row < lastRow; ++row) {
                // A row is split into its outer block (row / inner) and its offset within that
                // block (row % inner). Example, shape [2,3,4] with axis 1: row 5 is block 1,
                // offset 1, so start is 1*12+1 = 13 and the row reads elements 13, 17 and 21.
                const int64_t start = (row / inner) * length * inner + row % inner;
                softmaxRow(px + start, py + start, length, inner, logarithmic);
            }
        });
    };
}

// The axis and epsilon are captured at plan time. Each call normalises every row made of the
// trailing dimensions from the axis on, then scales it by input 1 and shifts it by the optional
// input 2.
KernelFunction makeLayerNormalization(const NodeInfo& info) {
    const int64_t axisAttribute = info.attributes.integer("axis", -1);
    const float epsilon = info.attributes.number("epsilon", 1e-5f);
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        requireFloat(x);
        const int64_t rank = static_cast<int64_t>(x.rank());
        const int64_t axis = normalizeAxis(axisAttribute, rank);
        // The normalised shape is x's dimensions from the axis on. Rows are everything before the
        // axis, for example [2,5,8] with axis -1 gives length 8 and 10 rows. A length of 0 gives 0
        // rows, so the division never runs.
        Shape normalized(x.shape().begin() + axis, x.shape().end());
        const int64_t length = elementCount(normalized);
        const int64_t rows = length == 0 ? 0 : x.count() / length;
        const Tensor& scale = c.input(1);
        requireFloat(scale);
        // The scale may repeat along axes, but broadcasting it must not grow the normalised shape.
        if (broadcastShapes(scale.shape(), normalized) != normalized)
            kernelFailure("scale does not broadcast to the normalised shape");
        Tensor scaleFull, biasFull;
        // This writes a broadcast scale or bias out in full, so that the row routine reads gamma
        // and beta at the same index as each value. A stride of 0 along a broadcast axis repeats
        // one source value across a run.
        auto expand = [&](const Tensor& t, Tensor& full) {
            full.resize(ElementType::Float32, normalized);
            std::array<Shape, 1> strides{broadcastStrides(t.shape(), normalized)};
            forEachRun<1>(
                normalized, strides,
                [&](int64_t o, const std::array<int64_t, 1>& off, int64_t n, const std::array<int64_t, 1>& s) {
                    for (int64_t i = 0; i < n; ++i) full.data<float>()[o + i] = t.data<float>()[off[0] + i * s[0]];
                });
        };
        // A scale that already has the normalised shape is read in place, with no copy.
        const float* gamma = scale.data<float>();
        if (scale.shape() != normalized) {
            expand(scale, scaleFull);
            gamma = scaleFull.data<float>();
        }
        // When input 2 is absent, beta stays null and is passed on as null.
        const float* beta = nullptr;
        if (c.hasInput(2)) {
            const Tensor& bias = c.input(2);
            requireFloat(bias);
            if (broadcastShapes(bias.shape(), normalized) != normalized)
                kernelFailure("bias does not broadcast to the normalised shape");
            beta = bias.data<float>();
            if (bias.shape() != normalized) {
                expand(bias, biasFull);
                beta = biasFull.data<float>();
            }
        }
        Tensor& out = c.output(0);
        out.resize(ElementType::Float32, x.shape());
        // The statistics shape is x's shape with every normalised dimension set to 1, giving one
        // value per row: [2,5,8] with axis -1 gives [2,5,1]. Outputs 1 and 2 are sized and filled
        // only when a reader wants them.
        Shape statShape = x.shape();
        for (int64_t d = axis; d < rank; ++d) statShape[static_cast<size_t>(d)] = 1;
        float* meanOut = nullptr;
        float* invOut = nullptr;
        if (c.wantsOutput(1)) {
            c.output(1).resize(ElementType::Float32, statShape);
            meanOut = c.output(1).data<float>();
        }
        if (c.wantsOutput(2)) {
            c.output(2).resize(ElementType::Float32, statShape);
            invOut = c.output(2).data<float>();
        }
        // Because the normalised dimensions are trailing, row r is the contiguous run of length
        // values at r * length, and its statistics go to slot r.
        parallelRange(rows, rowGrain(length), [&](int64_t firstRow, int64_t lastRow) {
            for (int64_t r = firstRow; r < lastRow; ++r) {
                const float* xs = x.data<float>() + r * length;
                float* ys = out.data<float>() + r * length;
                const RowMoments moments = vectorLayerNormalize(xs, length, epsilon, gamma, beta, ys);
                if (meanOut) meanOut[r] = moments.mean;
                if (invOut) invOut[r] = moments.inverseDeviation;
            }
        });
    };
}

// Inputs 1 to 4 are the scale, bias, mean and variance, with exactly one value per channel. With
// training_mode set, the output is normalised by the batch's own statistics. In that case outputs
// 1 and 2 receive running statistics blended by momentum.
KernelFunction makeBatchNormalization(const NodeInfo& info) {
    const float epsilon = info.attributes.number("epsilon", 1e-5f);
    const float momentum = info.attributes.number("momentum", 0.9f);
    const bool training = info.attributes.integer("training_mode", 0) != 0;
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        requireFloat(x);
        if (x.rank() < 2) kernelFailure("BatchNormalization needs a channel dimension");
        const int64_t batch = x.dim(0), channels = x.dim(1);
        // Inner is the product of the dimensions after the channel. A zero batch or zero channel
        // count gives 0 and avoids dividing by zero.
        const int64_t inner = channels == 0 || batch == 0 ? 0 : x.count() / (batch * channels);
        const Tensor* parameters[4] = {&c.input(1), &c.input(2), &c.input(3), &c.input(4)};
        for (const Tensor* p : parameters) {
            requireFloat(*p);
            if (p->count() != channels) kernelFailure("a parameter does not have one value per channel");
        }
        const float* scale = parameters[0]->data<float>();
        const float* bias = parameters[1]->data<float>();
        // The mean and variance are copied so that training can replace them per channel without
        // writing to the inputs.
        std::vector<float> mean(parameters[2]->data<float>(), parameters[2]->data<float>() + channels);
        std::vector<float> variance(parameters[3]->data<float>(), parameters[3]->data<float>() + channels);
        if (training) {
            // Each channel has batch * inner values, and element (b, ch, i) sits at
            // (b*channels+ch)*inner+i. For example, in [2,3,4], b 1, ch 1, i 2 is at 18.
            const double n = static_cast<double>(batch * inner);
            for (int64_t ch = 0; ch < channels; ++ch) {
                double sum = 0, squares = 0;
                for (int64_t b = 0; b < batch; ++b)
                    for (int64_t i = 0; i < inner; ++i) sum += x.data<float>()[(b * channels + ch) * inner + i];
                const double m = sum / n;
                for (int64_t b = 0; b < batch; ++b)
                    for (int64_t i = 0; i < inner; ++i) {
                        const double d = x.data<float>()[(b * channels + ch) * inner + i] - m;
                        squares += d * d;
                    }
                const auto batchMean = static_cast<float>(m);
                // This is the population variance, divided by n.
                const auto batchVariance = static_cast<float>(squares / n);
                // Running value = input * momentum + batch * (1 - momentum). With momentum 0.9, an
                // input mean of 1 and a batch mean of 2, the result is 1.1.
                if (c.wantsOutput(1)) {
                    c.output(1).resize(ElementType::Float32, {channels});
                    c.output(1).data<float>()[ch] =
                        mean[static_cast<size_t>(ch)] * momentum + batchMean * (1 - momentum);
                }
                if (c.wantsOutput(2)) {
                    c.output(2).resize(ElementType::Float32, {channels});
                    c.output(2).data<float>()[ch] =
                        variance[static_cast<size_t>(ch)] * momentum + batchVariance * (1 - momentum);
                }
                // Only the outputs get the blended values. The output tensor itself is normalised
                // with the batch's own mean and variance.
                mean[static_cast<size_t>(ch)] = batchMean;
                variance[static_cast<size_t>(ch)] = batchVariance;
            }
        }
        Tensor& out = c.output(0);
        out.resize(ElementType::Float32, x.shape());
        for (int64_t b = 0; b < batch; ++b)
            for (int64_t ch = 0; ch < channels; ++ch) {
                // The normalisation folds into one multiply-add per element, y = x * factor +
                // shift. For example, scale 2, variance 3 and epsilon 1 give factor 1; with mean 5
                // and bias 0, shift is -5.
                const float factor = scale[ch] / std::sqrt(variance[static_cast<size_t>(ch)] + epsilon);
                const float shift = bias[ch] - mean[static_cast<size_t>(ch)] * factor;
                const float* xs = x.data<float>() + (b * channels + ch) * inner;
                float* ys = out.data<float>() + (b * channels + ch) * inner;
                vectorScaleShift(xs, factor, shift, ys, inner);
            }
    };
}

// Each channel of each batch item normalised over its spatial positions,
// then scaled and shifted per channel.
KernelFunction makeInstanceNormalization(const NodeInfo& info) {
    const float epsilon = info.attributes.number("epsilon", 1e-5f);
    // Each plane of area values is one batch item's channel. Its moments are taken in double by
    // momentsOf and folded with that channel's scale and bias into one multiply-add.
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        requireFloat(x);
        if (x.rank() < 2) kernelFailure("InstanceNormalization needs a channel dimension");
        const int64_t batch = x.dim(0), channels = x.dim(1);
        const Tensor& scale = c.input(1);
        const Tensor& bias = c.input(2);
        requireFloat(scale);
        requireFloat(bias);
        if (scale.count() != channels || bias.count() != channels)
            kernelFailure("scale and bias need one value per channel");
        Tensor& out = c.output(0);
        out.resize(ElementType::Float32, x.shape());
        // Area is the number of positions per plane, and it is 0 when batch * channels is 0.
        const int64_t area = batch * channels == 0 ? 0 : x.count() / (batch * channels);
        parallelRange(batch * channels, rowGrain(area), [&](int64_t first, int64_t last) {
            for (int64_t plane = first; plane < last; ++plane) {
                const float* xs = x.data<float>() + plane * area;
                float* ys = out.data<float>() + plane * area;
                const Moments moments = momentsOf(xs, area, epsilon);
                // Planes are laid out batch-major, so with 3 channels plane 5 is batch item 1,
                // channel 2.
                const int64_t channel = plane % channels;
                const auto factor = static_cast<float>(moments.inverseDeviation * scale.data<float>()[channel]);
                const auto shift = static_cast<float>(bias.data<float>()[channel] - moments.mean * factor);
                vectorScaleShift(xs, factor, shift, ys, area);
            }
        });
    };
}

}  // namespace

// Each operator type name maps to its kernel factory, and assigning replaces any earlier entry
// under that name. Softmax and LogSoftmax share one factory and differ only in the logarithmic
// flag.
void registerNormalizationKernels(KernelRegistry& r) {
    r["InstanceNormalization"] = {makeInstanceNormalization};
    r["Softmax"] = {[](const NodeInfo& info) { return makeSoftmax(info, false); }};
    r["LogSoftmax"] = {[](const NodeInfo& info) { return makeSoftmax(info, true); }};
    r["LayerNormalization"] = {makeLayerNormalization};
    r["BatchNormalization"] = {makeBatchNormalization};
}

}  // namespace onnxgraph
