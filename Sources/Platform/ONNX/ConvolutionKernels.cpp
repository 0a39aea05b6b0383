// Convolutions of any spatial rank: im2col + GEMM, a direct loop for
// depthwise 1-D, and GEMM + col2im for the transposed form.
#include "Platform/ONNX/Detail/DepthwiseRow.h"
#include "Platform/ONNX/Detail/DirectConvolution.h"
#include "Platform/ONNX/Detail/GraphFusion.h"
#include "Platform/ONNX/Detail/IntegerProduct.h"
#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/Detail/KernelChain.h"
#include "Platform/ONNX/Detail/MatrixProduct.h"
#include "Platform/ONNX/Detail/PackedProduct.h"
#include "Platform/ONNX/Detail/Quantization.h"
#include "Platform/ONNX/Detail/RowDotProducts.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"
#include "Platform/ONNX/Detail/TransposeTiles.h"
#include "Platform/ONNX/Detail/VectorArithmetic.h"
#include "Platform/ONNX/Detail/VectorMath.h"
#include "Platform/ONNX/Detail/VectorRows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace onnxgraph {

namespace {

struct ConvAttributes {
    std::string autoPad;
    bool sameUpper = false, sameLower = false, valid = false;  // autoPad, read once
    Shape dilations, kernelShape, pads, strides, outputPadding, outputShape;
    int64_t group = 1;

    explicit ConvAttributes(const NodeInfo& info) {
        autoPad = info.attributes.text("auto_pad", "NOTSET");
        sameUpper = autoPad == "SAME_UPPER";
        sameLower = autoPad == "SAME_LOWER";
        valid = autoPad == "VALID";
        dilations = info.attributes.integers("dilations");
        kernelShape = info.attributes.integers("kernel_shape");
        pads = info.attributes.integers("pads");
        strides = info.attributes.integers("strides");
        outputPadding = info.attributes.integers("output_padding");
        outputShape = info.attributes.integers("output_shape");
        group = info.attributes.integer("group", 1);
        if (group < 1) info.fail("group must be positive");
    }
};

// The geometry of one call, with every list filled to the spatial rank.
struct Geometry {
    size_t rank = 0;
    Shape input, kernel, output;
    Shape stride, dilation, padBegin, padEnd;
};

// Bound on spatial sizes, strides, dilations and pads, so that every
// geometry product below fits in 64 bits.
constexpr int64_t largestExtent = int64_t(1) << 31;

Shape filled(const Shape& values, size_t rank, int64_t fallback, const char* name) {
    if (values.empty()) return Shape(rank, fallback);
    if (values.size() != rank)
        kernelFailure(std::string(name) + " has " + std::to_string(values.size()) + " values for " +
                      std::to_string(rank) + " spatial dimensions");
    for (int64_t v : values)
        if (v < 1 || v > largestExtent) kernelFailure(std::string(name) + " must be between 1 and 2^31");
    return values;
}

void fillCommon(const ConvAttributes& a, const Tensor& x, const Tensor& w, Geometry& g, bool integer = false) {
    const bool typesFit = integer ? (x.type() == ElementType::UInt8 || x.type() == ElementType::Int8) &&
                                        (w.type() == ElementType::UInt8 || w.type() == ElementType::Int8)
                                  : x.type() == ElementType::Float32 && w.type() == ElementType::Float32;
    if (!typesFit) kernelFailure(integer ? "ConvInteger needs 8-bit inputs" : "convolution needs float32 inputs");
    if (x.rank() < 3 || w.rank() != x.rank())
        kernelFailure("convolution input " + describeShape(x.shape()) + " and weight " + describeShape(w.shape()) +
                      " do not fit");
    g.rank = x.rank() - 2;
    g.input.assign(x.shape().begin() + 2, x.shape().end());
    g.kernel.assign(w.shape().begin() + 2, w.shape().end());
    for (size_t i = 0; i < g.rank; ++i)
        if (g.input[i] > largestExtent || g.kernel[i] > largestExtent)
            kernelFailure("spatial sizes beyond 2^31 are not supported");
    if (!a.kernelShape.empty() && a.kernelShape != g.kernel) kernelFailure("kernel_shape does not match the weight");
    g.stride = filled(a.strides, g.rank, 1, "strides");
    g.dilation = filled(a.dilations, g.rank, 1, "dilations");
    g.padBegin.assign(g.rank, 0);
    g.padEnd.assign(g.rank, 0);
    if (!a.pads.empty()) {
        if (a.pads.size() != 2 * g.rank) kernelFailure("pads has the wrong length");
        for (size_t i = 0; i < g.rank; ++i) {
            g.padBegin[i] = a.pads[i];
            g.padEnd[i] = a.pads[i + g.rank];
            if (g.padBegin[i] < 0 || g.padEnd[i] < 0 || g.padBegin[i] > largestExtent || g.padEnd[i] > largestExtent)
                kernelFailure("pads must be between 0 and 2^31");
        }
    }
}

Geometry convGeometry(const ConvAttributes& a, const Tensor& x, const Tensor& w, bool integer = false) {
    Geometry g;
    fillCommon(a, x, w, g, integer);
    g.output.resize(g.rank);
    for (size_t i = 0; i < g.rank; ++i) {
        const int64_t span = g.dilation[i] * (g.kernel[i] - 1) + 1;
        if (a.sameUpper || a.sameLower) {
            const int64_t out = (g.input[i] + g.stride[i] - 1) / g.stride[i];
            const int64_t total = std::max<int64_t>(0, (out - 1) * g.stride[i] + span - g.input[i]);
            g.padBegin[i] = a.sameUpper ? total / 2 : total - total / 2;
            g.padEnd[i] = total - g.padBegin[i];
        } else if (a.valid) {
            g.padBegin[i] = g.padEnd[i] = 0;
        }
        const int64_t extent = g.input[i] + g.padBegin[i] + g.padEnd[i] - span;
        if (extent < 0) kernelFailure("the kernel is larger than the padded input");
        g.output[i] = extent / g.stride[i] + 1;
    }
    return g;
}

// Walks every (kernel position, output position) pair of one channel and
// hands the input offset, or -1 for a padded position.
template <class F>
void forEachTap(const Geometry& g, F&& f) {
    const int64_t kernelSize = elementCount(g.kernel);
    const int64_t outputSize = elementCount(g.output);
    Shape k(g.rank), o(g.rank);
    for (int64_t kernelIndex = 0; kernelIndex < kernelSize; ++kernelIndex) {
        int64_t rest = kernelIndex;
        for (size_t d = g.rank; d-- > 0;) {
            k[d] = rest % g.kernel[d];
            rest /= g.kernel[d];
        }
        std::fill(o.begin(), o.end(), 0);
        for (int64_t outputIndex = 0; outputIndex < outputSize; ++outputIndex) {
            int64_t offset = 0;
            bool inside = true;
            for (size_t d = 0; d < g.rank; ++d) {
                const int64_t position = o[d] * g.stride[d] + k[d] * g.dilation[d] - g.padBegin[d];
                if (position < 0 || position >= g.input[d]) {
                    inside = false;
                    break;
                }
                offset = offset * g.input[d] + position;
            }
            f(kernelIndex, outputIndex, inside ? offset : -1);
            for (size_t d = g.rank; d-- > 0;) {
                if (++o[d] < g.output[d]) break;
                o[d] = 0;
            }
        }
    }
}

const float* optionalBias(KernelContext& c, int64_t filters) {
    if (!c.hasInput(2)) return nullptr;
    const Tensor& b = c.input(2);
    if (b.type() != ElementType::Float32 || b.count() != filters) kernelFailure("bias does not match the filters");
    return b.data<float>();
}

Shape outputShape(int64_t batch, int64_t filters, const Geometry& g) {
    Shape shape{batch, filters};
    shape.insert(shape.end(), g.output.begin(), g.output.end());
    return shape;
}

// Channels [first, last) of a depthwise 1-D convolution over x and y, which
// hold `channels` channels per batch item.
void depthwise1d(const Geometry& g, const float* x, const float* w, const float* bias, float* y, int64_t channels,
                 int64_t first, int64_t last) {
    const int64_t in = g.input[0], out = g.output[0], taps = g.kernel[0];
    const int64_t stride = g.stride[0], dilation = g.dilation[0], pad = g.padBegin[0];
    for (int64_t row = first; row < last; ++row) {
        const int64_t c = row % channels;
        const float* xc = x + row * in;
        const float* wc = w + c * taps;
        float* yc = y + row * out;
        const float b = bias ? bias[c] : 0.0f;
        if (stride == 1) {
            depthwiseRow(xc, in, wc, taps, dilation, pad, b, yc, out);
            continue;
        }
        for (int64_t t = 0; t < out; ++t) yc[t] = b;
        for (int64_t k = 0; k < taps; ++k) {
            const float weight = wc[k];
            const int64_t shift = k * dilation - pad;
            // Output positions whose input position lies inside the signal.
            const int64_t from = shift >= 0 ? 0 : (-shift + stride - 1) / stride;
            const int64_t to = (in - 1 - shift) < 0 ? -1 : std::min(out - 1, (in - 1 - shift) / stride);
            for (int64_t t = from; t <= to; ++t) yc[t] += weight * xc[t * stride + shift];
        }
    }
}

struct TapRange {
    int64_t first, last;
};

// For each tap of a 1-D convolution, the first and last output positions whose
// input lies inside the signal (last < first when none does). Computed once
// per call, not per channel: the divisions are what a small step spends most on.
void tapRanges1d(const Geometry& g, TapRange* ranges) {
    const int64_t in = g.input[0], out = g.output[0], taps = g.kernel[0];
    const int64_t stride = g.stride[0], dilation = g.dilation[0], pad = g.padBegin[0];
    for (int64_t k = 0; k < taps; ++k) {
        const int64_t shift = k * dilation - pad;
        int64_t first = 0, last = -1;
        if (stride == 1) {
            first = std::max<int64_t>(0, -shift);
            last = std::min(out - 1, in - 1 - shift);
        } else {
            first = shift >= 0 ? 0 : (-shift + stride - 1) / stride;
            last = in - 1 - shift < 0 ? -1 : std::min(out - 1, (in - 1 - shift) / stride);
        }
        ranges[k] = {std::min(first, out), last};
    }
}

// Output positions [from, to) of the im2col row of tap k of a 1-D
// convolution (or along the last dimension of a wider one): for each, the
// input under the tap (0 in the padding), position t at row[t - from].
void tapRow1d(const Geometry& g, const TapRange& range, int64_t k, const float* x, int64_t from, int64_t to,
              float* row) {
    const int64_t stride = g.stride[0];
    const int64_t shift = k * g.dilation[0] - g.padBegin[0];
    const int64_t first = std::clamp(range.first, from, to), last = std::min(range.last, to - 1);
    row -= from;
    // Rows of a voice activity step hold a handful of positions: calls to
    // fill and copy them would cost more than the elements.
    constexpr int64_t shortRow = 32;
    if (to - from < shortRow) {
        for (int64_t t = from; t < to; ++t) row[t] = t >= first && t <= last ? x[t * stride + shift] : 0.0f;
        return;
    }
    std::fill(row + from, row + first, 0.0f);
    if (stride == 1 && last >= first)
        std::memcpy(row + first, x + first + shift, static_cast<size_t>(last - first + 1) * sizeof(float));
    else
        for (int64_t t = first; t <= last; ++t) row[t] = x[t * stride + shift];
    std::fill(row + std::max(last + 1, first), row + to, 0.0f);
}

// The geometry of the last spatial dimension of `g` alone, for the 1-D
// pieces that build an image convolution's rows line by line.
Geometry lastDimension(const Geometry& g) {
    const size_t d = g.rank - 1;
    Geometry line;
    line.rank = 1;
    line.input = {g.input[d]};
    line.kernel = {g.kernel[d]};
    line.output = {g.output[d]};
    line.stride = {g.stride[d]};
    line.dilation = {g.dilation[d]};
    line.padBegin = {g.padBegin[d]};
    line.padEnd = {g.padEnd[d]};
    return line;
}

// Output positions [from, from + count) of the im2col row of tap `k`
// (row-major over the kernel) of one channel of a 1-D or 2-D convolution,
// as the tap table gathers them: in 2-D, each output line's inputs under the
// tap, a 1-D tap row of the input line under it (zeros for a line in the
// padding). `line` and `lineRanges` are the last dimension's geometry and
// tap ranges.
void tapRow(const Geometry& g, const Geometry& line, const TapRange* lineRanges, int64_t k, const float* x,
            int64_t from, int64_t count, float* row) {
    if (g.rank == 1) {
        tapRow1d(line, lineRanges[k], k, x, from, from + count, row);
        return;
    }
    const int64_t outWidth = g.output[1], inHeight = g.input[0], inWidth = g.input[1];
    const int64_t ky = k / g.kernel[1], kx = k % g.kernel[1];
    for (int64_t j = from; j < from + count;) {
        const int64_t oy = j / outWidth, ox = j - oy * outWidth;
        const int64_t end = std::min(from + count, (oy + 1) * outWidth);
        const int64_t iy = oy * g.stride[0] + ky * g.dilation[0] - g.padBegin[0];
        float* part = row + (j - from);
        if (iy < 0 || iy >= inHeight)
            std::fill(part, part + (end - j), 0.0f);
        else
            tapRow1d(line, lineRanges[kx], kx, x + iy * inWidth, ox, ox + (end - j), part);
        j = end;
    }
}

// The im2col matrix of one batch item and group of a 1-D or 2-D
// convolution, made a block at a time as the product reads it.
struct ColumnMaker {
    const Geometry* g;
    const Geometry* line;
    const TapRange* lineRanges;
    const float* x;  // the group's first channel
    int64_t kernelSize, inSize;

    static void make(const void* context, int64_t rowFirst, int64_t rows, int64_t columnFirst, int64_t columns,
                     float* out, int64_t ldOut) {
        const auto& m = *static_cast<const ColumnMaker*>(context);
        for (int64_t r = rowFirst; r < rowFirst + rows; ++r)
            tapRow(*m.g, *m.line, m.lineRanges, r % m.kernelSize, m.x + r / m.kernelSize * m.inSize, columnFirst,
                   columns, out + (r - rowFirst) * ldOut);
    }
};

// Small 1-D filters are not packed as the left operand of the general
// product: they belong to short steps (a voice activity step convolves over
// one to four positions), which the direct paths below compute from the
// filters as columns of a packing of their own or from the plain filters,
// while the general product would pad the positions out to its tile width.
constexpr int64_t smallFilters1d = int64_t(1) << 18;  // elements

// Constant filters of an ungrouped convolution, packed for the product (a
// single filter over a single channel takes the direct 1-D path instead).
std::shared_ptr<const PackedMatrix> packedFilters(const NodeInfo& info, int64_t group) {
    const Tensor* w = info.constantInput(1);
    if (group != 1 || !w || w->rank() < 3 || (w->dim(0) == 1 && w->dim(1) == 1)) return nullptr;
    if (w->rank() == 3 && w->count() <= smallFilters1d) return nullptr;
    return packConstantInput(info, 1, PackedMatrix::Side::left);
}

// Up to this many output positions a 1-D convolution is computed directly:
// each position's inputs against a vector of filters at a time (or, for few
// filters, each filter's dot product with them); a voice activity step
// convolves over one to four. More positions take the general product.
constexpr int64_t fewPositions = 4;
// Multiply-adds per block when a depthwise convolution is split over threads.
constexpr int64_t depthwiseGrain = 65536;
// Values per block when im2col rows or an epilogue are split over threads.
constexpr int64_t columnGrain = 65536;
// Output positions of a framing convolution a thread frames and multiplies at once.
constexpr int64_t framingStretch = 512;

// One output position's row for a filter of `Taps` adjacent taps: channel by
// channel, the inputs under the taps from `firstTap` to `lastTap` and zeros
// elsewhere. The tap count is fixed, so each channel is a few plain moves.
// Every tap reads a position inside the signal (the nearest one for a tap in
// the padding, whose value is then replaced by 0), so the moves take no
// branches.
template <int64_t Taps>
void shortTapRow(const float* x, int64_t in, int64_t channels, int64_t start, int64_t firstTap, int64_t lastTap,
                 float* row) {
    bool inside[Taps];
    int64_t at[Taps];
    for (int64_t k = 0; k < Taps; ++k) {
        inside[k] = k >= firstTap && k <= lastTap;
        at[k] = std::clamp<int64_t>(start + k, 0, in - 1);
    }
    for (int64_t ch = 0; ch < channels; ++ch, row += Taps) {
        const float* xc = x + ch * in;
#pragma GCC unroll 8
        for (int64_t k = 0; k < Taps; ++k) {
            const float value = xc[at[k]];
            row[k] = inside[k] ? value : 0.0f;
        }
    }
}

// The inputs under each output position of a 1-D convolution: row t holds,
// channel by channel, the input under each tap (0 in the padding). The
// transposed im2col matrix, whose rows the filters' rows are dotted with.
// Rows of output positions [from, to) only, position t's at row t - from.
void positionRows1d(const Geometry& g, const float* x, int64_t channels, float* rows, int64_t from, int64_t to) {
    const int64_t in = g.input[0], taps = g.kernel[0];
    const int64_t stride = g.stride[0], dilation = g.dilation[0], pad = g.padBegin[0];
    rows -= from * channels * taps;
    for (int64_t t = from; t < to; ++t) {
        const int64_t start = t * stride - pad;
        // Taps whose input lies inside the signal: 0 <= start + k * dilation < in.
        const int64_t firstTap = start >= 0 ? 0 : (-start + dilation - 1) / dilation;
        const int64_t lastTap = in - 1 - start < 0 ? -1 : std::min(taps - 1, (in - 1 - start) / dilation);
        float* row = rows + t * channels * taps;
        if (dilation == 1 && taps == 3) {  // a voice activity step's filters
            shortTapRow<3>(x, in, channels, start, firstTap, lastTap, row);
            continue;
        }
        // Long runs of taps (a framing convolution's) are copied whole.
        const bool copied = dilation == 1 && lastTap - firstTap >= 16;
        for (int64_t ch = 0; ch < channels; ++ch) {
            const float* xc = x + ch * in;
            float* r = row + ch * taps;
            if (copied) {
                std::fill(r, r + firstTap, 0.0f);
                std::memcpy(r + firstTap, xc + start + firstTap,
                            static_cast<size_t>(lastTap - firstTap + 1) * sizeof(float));
                std::fill(r + lastTap + 1, r + taps, 0.0f);
                continue;
            }
            for (int64_t k = 0; k < taps; ++k) r[k] = k >= firstTap && k <= lastTap ? xc[start + k * dilation] : 0.0f;
        }
    }
}

// Small constant filters of an ungrouped 1-D convolution laid out tap by tap
// (filter f's weights for tap 0 over every channel, then for tap 1, and so
// on) and packed as the right operand of a product, one column per filter:
// the inputs under a position's taps are then a run that a step of few
// positions broadcasts against a vector of filters at a time, each weight
// loaded once for every position. Few filters keep the plain layout (a
// packed panel would be mostly padding).
constexpr int64_t fewestPackedFilters = 16;

std::shared_ptr<const PackedMatrix> tapMajorFilters(const NodeInfo& info, int64_t group) {
    const Tensor* w = info.constantInput(1);
    if (group != 1 || !w || w->type() != ElementType::Float32 || w->rank() != 3 || w->count() > smallFilters1d ||
        w->dim(0) < fewestPackedFilters)
        return nullptr;
    return info.keptForm<PackedMatrix>({1}, "filters tap by tap, float panels", [&] {
        const int64_t filters = w->dim(0), channels = w->dim(1), taps = w->dim(2);
        std::vector<float> values(static_cast<size_t>(w->count()));
        const float* from = w->data<float>();
        for (int64_t f = 0; f < filters; ++f)
            for (int64_t ch = 0; ch < channels; ++ch)
                for (int64_t k = 0; k < taps; ++k)
                    values[static_cast<size_t>((f * taps + k) * channels + ch)] = from[(f * channels + ch) * taps + k];
        return PackedMatrix::pack(PackedMatrix::Side::right, values.data(), taps * channels, filters, true);
    });
}

// Up to four positions of an ungrouped 1-D convolution with unit dilation,
// from filters laid out tap by tap: packed ones (`packed`), or plain ones
// (`w`). In the transposed input (a row of channels per input position, with
// rows of zeros for the padding) the inputs under a position's taps are one
// contiguous run, multiplied with the filters where it lies: one pass over
// the filters for every position. When the positions' taps reach into the
// padding alike (one position, or none padded), those taps are left out of
// both runs instead of multiplied by zeros. (Leaving them out for positions
// apart costs more passes over the filters than the products it saves.)
void fewPositions1d(KernelContext& c, const Geometry& g, const float* x, const PackedMatrix* packed, const float* w,
                    const float* bias, float* y, int64_t batch, int64_t channels, int64_t filters) {
    const int64_t in = g.input[0], out = g.output[0], taps = g.kernel[0], stride = g.stride[0];
    const int64_t padBegin = g.padBegin[0], padEnd = g.padEnd[0];
    const auto inside = [&](int64_t t) {
        const int64_t start = t * stride - padBegin;
        return TapRange{std::max<int64_t>(0, -start), std::min(taps - 1, in - 1 - start)};
    };
    TapRange range = inside(0);
    bool alike = true;
    for (int64_t t = 1; t < out; ++t) alike = alike && inside(t).first == range.first && inside(t).last == range.last;
    if (!alike) range = {0, taps - 1};
    // Rows of zeros only where a run reaches into them.
    const int64_t before = alike ? 0 : padBegin, rows = in + (alike ? 0 : padBegin + padEnd);
    const bool copied = (channels > 1 && in > 1) || !alike;  // one position is its own transpose
    float* transposed = copied ? c.scratch<float>(0, rows * channels) : nullptr;
    for (int64_t n = 0; n < batch; ++n) {
        const float* source = x + n * channels * in;
        if (copied) {
            std::fill(transposed, transposed + before * channels, 0.0f);
            transposeTiles(source, in, transposed + before * channels, channels, in, channels, sizeof(float));
            std::fill(transposed + (before + in) * channels, transposed + rows * channels, 0.0f);
            source = transposed;
        }
        float* yn = y + n * filters * out;
        if (range.last < range.first) {  // every tap in the padding
            for (int64_t f = 0; f < filters; ++f)
                for (int64_t t = 0; t < out; ++t) yn[f * out + t] = bias ? bias[f] : 0.0f;
            continue;
        }
        const int64_t first = (before - padBegin + range.first) * channels;  // position 0's run
        const int64_t length = (range.last - range.first + 1) * channels;
        if (packed)
            packedFewRowsTransposed(out, source + first, stride * channels, *packed, range.first * channels, length,
                                    bias, yn);
        else
            rowDotProducts(filters, out, length, w + range.first * channels, taps * channels, source + first,
                           stride * channels, yn, out, false, bias);
    }
}

// Constant filters over one channel whose every filter is mirrored about
// the middle of its taps, w[n] == w[taps - n] or w[n] == -w[taps - n] for
// 0 < n < taps (a windowed Fourier basis: cosines and sines). A filter then
// needs only taps 0 to taps / 2, dotted with the input folded onto them:
// x[n] + x[taps - n] for the first kind, x[n] - x[taps - n] for the second.
struct MirroredFilters {
    int64_t filters = 0, taps = 0, folded = 0;  // folded = taps / 2 + 1 weights a filter
    // Rows [first, last) fold their input the same way. The folded weights
    // of a run of many filters are packed as the right operand of a product
    // (a column per filter); those of short runs (filters of both kinds in
    // turn) stay rows of `weights`, dotted with the fold.
    struct Run {
        int64_t first, last;
        bool opposite;  // w[n] == -w[taps - n]
        std::shared_ptr<const PackedMatrix> packed;
    };
    std::vector<Run> runs;
    std::vector<float> weights;  // filters x folded, or empty when every run is packed
    size_t bytes() const {
        size_t total = weights.size() * sizeof(float);
        for (const Run& run : runs) total += run.packed ? run.packed->bytes() : 0;
        return total;
    }
};

std::shared_ptr<const MirroredFilters> mirroredFilters(const NodeInfo& info, int64_t group) {
    const Tensor* w = info.constantInput(1);
    if (group != 1 || !w || w->type() != ElementType::Float32 || w->rank() != 3 || w->dim(1) != 1 || w->dim(2) < 4 ||
        w->count() > smallFilters1d)
        return nullptr;
    const int64_t filters = w->dim(0), taps = w->dim(2);
    const float* values = w->data<float>();
    std::vector<MirroredFilters::Run> runs;
    for (int64_t f = 0; f < filters; ++f) {
        const float* row = values + f * taps;
        bool same = true, opposite = true;
        for (int64_t n = 1; n < taps; ++n) {
            same = same && row[n] == row[taps - n];
            opposite = opposite && row[n] == -row[taps - n];
        }
        if (!same && !opposite) return nullptr;
        // A filter of both kinds (zeros past tap 0) joins the run before it.
        if (!runs.empty() && (runs.back().opposite ? opposite : same))
            runs.back().last = f + 1;
        else
            runs.push_back({f, f + 1, !same, nullptr});
    }
    return info.keptForm<MirroredFilters>({1}, "mirrored filters, folded, float panels", [&] {
        auto form = std::make_shared<MirroredFilters>();
        form->filters = filters;
        form->taps = taps;
        form->folded = taps / 2 + 1;
        form->runs = runs;
        std::vector<float> folded(static_cast<size_t>(filters * form->folded));
        for (int64_t f = 0; f < filters; ++f)
            std::copy_n(values + f * taps, form->folded, folded.data() + f * form->folded);
        bool shortRuns = false;
        for (MirroredFilters::Run& run : form->runs) {
            shortRuns = shortRuns || run.last - run.first < fewestPackedFilters;
            if (run.last - run.first >= fewestPackedFilters)
                run.packed = PackedMatrix::pack(PackedMatrix::Side::right, folded.data() + run.first * form->folded,
                                                form->folded, run.last - run.first, true);
        }
        if (shortRuns) form->weights = std::move(folded);
        return form;
    });
}

// Up to four positions of a 1-D convolution over one channel with mirrored
// filters (unit dilation): each position's input folded both ways, then the
// rows of each run multiplied with the fold of their kind, half the
// multiply-adds of the whole filters.
void mirroredPositions1d(KernelContext& c, const Geometry& g, const float* x, const MirroredFilters& m,
                         const float* bias, float* y, int64_t batch) {
    const int64_t in = g.input[0], out = g.output[0], stride = g.stride[0], pad = g.padBegin[0];
    const int64_t taps = m.taps, folded = m.folded;
    float* sums = c.scratch<float>(0, 2 * out * folded);  // [plus, minus][position][folded]
    float* differences = sums + out * folded;
    for (int64_t n = 0; n < batch; ++n) {
        const float* xn = x + n * in;
        for (int64_t t = 0; t < out; ++t) {
            const int64_t start = t * stride - pad;
            float* plus = sums + t * folded;
            float* minus = differences + t * folded;
            // Taps in the padding read 0; a window inside the signal (a
            // framing step's) is read straight.
            const float* window = nullptr;
            if (start >= 0 && start + taps <= in) {
                window = xn + start;
            } else {
                float* padded = c.scratch<float>(1, taps);
                for (int64_t k = 0; k < taps; ++k) padded[k] = start + k >= 0 && start + k < in ? xn[start + k] : 0.0f;
                window = padded;
            }
            plus[0] = minus[0] = window[0];
            const int64_t pairs = (taps - 1) / 2;  // k and taps - k apart
            for (int64_t k = 1; k <= pairs; ++k) {
                plus[k] = window[k] + window[taps - k];
                minus[k] = window[k] - window[taps - k];
            }
            if (taps % 2 == 0) plus[taps / 2] = minus[taps / 2] = window[taps / 2];
        }
        float* yn = y + n * m.filters * out;
        for (const MirroredFilters::Run& run : m.runs) {
            const float* fold = run.opposite ? differences : sums;
            const float* runBias = bias ? bias + run.first : nullptr;
            if (run.packed)
                packedFewRowsTransposed(out, fold, folded, *run.packed, 0, folded, runBias, yn + run.first * out);
            else
                rowDotProducts(run.last - run.first, out, folded, m.weights.data() + run.first * folded, folded, fold,
                               folded, yn + run.first * out, out, false, runBias);
        }
    }
}

// What a merged node does to each output row (one filter of one batch item)
// after the convolution: an inference batch normalisation folded into a
// factor and shift per filter, then an activation.
struct ConvEpilogue {
    std::vector<float> factor, shift;  // empty without a normalisation
    ProductActivation activation = ProductActivation::none;

    bool present() const { return !factor.empty() || activation != ProductActivation::none; }

    // Rows [first, last) of y, `filters` rows per batch item of `size` values.
    void apply(float* y, int64_t filters, int64_t size, int64_t first, int64_t last) const {
        if (!factor.empty() && static_cast<int64_t>(factor.size()) != filters)
            kernelFailure("the merged normalisation has " + std::to_string(factor.size()) + " channels, not " +
                          std::to_string(filters));
        if (!factor.empty())
            for (int64_t row = first; row < last; ++row) {
                const auto f = static_cast<size_t>(row % filters);
                vectorScaleShift(y + row * size, factor[f], shift[f], y + row * size, size);
            }
        // The rows are contiguous: one pass for all of them (rows of a few
        // positions, as a small step has, would otherwise cost a call each).
        float* r = y + first * size;
        const int64_t n = (last - first) * size;
        switch (activation) {
            case ProductActivation::relu: vectorRelu(r, r, n); break;
            case ProductActivation::sigmoid: vectorSigmoid(r, r, n); break;
            case ProductActivation::tanh: vectorTanh(r, r, n); break;
            case ProductActivation::swish: vectorSwish(r, r, n); break;
            case ProductActivation::none: break;
        }
    }
};

// A merged node's batch normalisation (inputs 3 to 6: scale, bias, mean and
// variance, constants of one value per filter) and activation.
ConvEpilogue convEpilogue(const NodeInfo& info) {
    ConvEpilogue epilogue;
    epilogue.activation = mergedActivation(info);
    if (!info.hasInput(3)) return epilogue;
    const Tensor* parameters[4] = {info.constantInput(3), info.constantInput(4), info.constantInput(5),
                                   info.constantInput(6)};
    for (const Tensor* p : parameters)
        if (!p || p->type() != ElementType::Float32 || p->rank() != 1 || p->count() != parameters[0]->count())
            info.fail("the merged normalisation's parameters are not float32 constants of one value per channel");
    const float epsilon = info.attributes.number("norm_epsilon", 1e-5f);
    const auto channels = static_cast<size_t>(parameters[0]->count());
    epilogue.factor.resize(channels);
    epilogue.shift.resize(channels);
    // As the normalisation itself computes them.
    for (size_t ch = 0; ch < channels; ++ch) {
        const float factor = parameters[0]->data<float>()[ch] / std::sqrt(parameters[3]->data<float>()[ch] + epsilon);
        epilogue.factor[ch] = factor;
        epilogue.shift[ch] = parameters[1]->data<float>()[ch] - parameters[2]->data<float>()[ch] * factor;
    }
    return epilogue;
}

// A gated linear unit over the two halves of input 0 (the sizes as input 7
// or the attribute halves, as the merged Swish takes them) merged into the
// depthwise 1-D convolution reading it: each channel's row of
// value * sigmoid(gate) is made in a buffer of the thread's just before the
// convolution reads it, in the convolution's own split loop, instead of in a
// pass and a split loop of its own. Other forms run the gate, then `run` on
// its result.
// Channels a gated convolution gates at a time, into a buffer that stays in
// the first cache levels.
constexpr int64_t gatedRows = 16;

template <class Run>
KernelFunction makeGatedConv(const NodeInfo& info, const ConvAttributes& attributes,
                             std::shared_ptr<const ConvEpilogue> epilogue, Run run) {
    const int64_t axisAttribute = info.attributes.integer("halves_axis", 0);
    const bool gateSecond = info.attributes.integer("gate_half", 1) != 0;
    Shape sizes = info.attributes.integers("halves");
    if (info.hasInput(7)) {
        const Tensor* given = info.constantInput(7);
        if (given && given->type() == ElementType::Int64) sizes = given->integers();
    }
    if (sizes.size() != 2 || sizes[0] < 0 || sizes[1] < 0)
        info.fail("the gated unit's parts are not two sizes known at load");
    Attributes halves;
    halves.values["halves_axis"] = integerAttribute(axisAttribute);
    halves.values["gate_half"] = integerAttribute(gateSecond ? 1 : 0);
    halves.values["halves"] = integersAttribute(sizes);
    auto gate = std::make_shared<KernelChain>();
    gate->add(info, fusedSwishOperator, std::move(halves), {0});
    return [attributes, epilogue, run, gate, sizes, axisAttribute, gateSecond](KernelContext& c) {
        const Tensor& x = c.input(0);
        const Tensor& w = c.input(1);
        const int64_t channels = sizes[0];
        const bool depthwise = x.type() == ElementType::Float32 && x.rank() == 3 && sizes[1] == channels &&
                               (axisAttribute == 1 || axisAttribute == -2) && x.dim(1) == 2 * channels &&
                               w.type() == ElementType::Float32 && w.rank() == 3 && w.dim(0) == channels &&
                               w.dim(1) == 1 && attributes.group == channels;
        if (!depthwise) {
            Tensor gated;
            gate->runInto(c, gated);
            run(c, gated);
            return;
        }
        const Geometry g = convGeometry(attributes, x, w);
        const float* bias = optionalBias(c, channels);
        const int64_t batch = x.dim(0), in = g.input[0], outSize = g.output[0], taps = g.kernel[0];
        Tensor& out = c.output(0);
        out.resize(ElementType::Float32, outputShape(batch, channels, g));
        if (out.count() == 0) return;
        const float* px = x.data<float>();
        const float* pw = w.data<float>();
        float* py = out.data<float>();
        parallelRange(batch * channels, std::max<int64_t>(1, depthwiseGrain / std::max<int64_t>(1, outSize * taps)),
                      [&](int64_t first, int64_t last) {
                          thread_local std::vector<float> rows;
                          rows.resize(static_cast<size_t>(gatedRows * in));
                          // Runs of channels of one batch item, gated in one
                          // pass (each half's rows lie one after another).
                          for (int64_t r = first; r < last;) {
                              const int64_t ch = r % channels;
                              const int64_t count = std::min({gatedRows, last - r, channels - ch});
                              const float* halvesStart = px + (r / channels * 2 * channels + ch) * in;
                              const float* value = halvesStart + (gateSecond ? 0 : channels * in);
                              const float* gateRows = halvesStart + (gateSecond ? channels * in : 0);
                              vectorGatedSigmoid(value, gateRows, rows.data(), count * in);
                              depthwise1d(g, rows.data(), pw + ch * taps, bias ? bias + ch : nullptr, py + r * outSize,
                                          count, 0, count);
                              r += count;
                          }
                          if (epilogue->present()) epilogue->apply(py, channels, outSize, first, last);
                      });
    };
}

// Constant filters of an ungrouped, undilated 2-D convolution laid out for
// directConvolution, with the bias and a merged normalisation folded in;
// null for other forms, for one tap at unit strides (a product of each
// position's channels, which the packed product runs without im2col) and
// for activations other than a Relu.
std::shared_ptr<const DirectFilters> directFilters(const NodeInfo& info, const ConvAttributes& a,
                                                   const ConvEpilogue& epilogue) {
    const Tensor* w = info.constantInput(1);
    if (a.group != 1 || !w || w->type() != ElementType::Float32 || w->rank() != 4 || info.attributes.has("halves_axis"))
        return nullptr;
    if (epilogue.activation != ProductActivation::none && epilogue.activation != ProductActivation::relu)
        return nullptr;
    const auto ones = [](const Shape& values) {
        return std::all_of(values.begin(), values.end(), [](int64_t v) { return v == 1; });
    };
    if (!ones(a.dilations) || (ones(a.strides) && w->dim(2) == 1 && w->dim(3) == 1)) return nullptr;
    const int64_t filters = w->dim(0);
    const Tensor* bias = info.hasInput(2) ? info.constantInput(2) : nullptr;
    if (info.hasInput(2) && (!bias || bias->type() != ElementType::Float32 || bias->count() != filters)) return nullptr;
    if (!epilogue.factor.empty() && static_cast<int64_t>(epilogue.factor.size()) != filters) return nullptr;
    std::vector<size_t> inputs = {1};
    for (size_t i = 2; i <= 6; ++i)
        if (info.hasInput(i)) inputs.push_back(i);
    const bool normalized = !epilogue.factor.empty();
    // The layout depends on the strides, so nodes sharing the weights at
    // other strides keep forms of their own.
    const int64_t strideHeight = a.strides.size() == 2 ? a.strides[0] : 1;
    const int64_t strideWidth = a.strides.size() == 2 ? a.strides[1] : 1;
    const std::string form =
        "direct filters, strides " + std::to_string(strideHeight) + "x" + std::to_string(strideWidth) +
        (normalized
             ? ", normalisation folded with epsilon " + std::to_string(info.attributes.number("norm_epsilon", 1e-5f))
             : std::string());
    return info.keptForm<DirectFilters>(inputs, form, [&] {
        return DirectFilters::pack(w->data<float>(), filters, w->dim(1), w->dim(2), w->dim(3),
                                   bias ? bias->data<float>() : nullptr, normalized ? epilogue.factor.data() : nullptr,
                                   normalized ? epilogue.shift.data() : nullptr, strideHeight, strideWidth);
    });
}

// The direct convolution of `x` into `out` with `residual` (or null) added
// before the activation; false when `x` does not fit the filters.
bool runDirect(const ConvAttributes& attributes, const DirectFilters& filters, const Tensor& x, const Tensor& w,
               const Tensor* residual, bool relu, Tensor& out) {
    if (x.type() != ElementType::Float32 || x.rank() != 4 || x.dim(1) != filters.channels()) return false;
    const Geometry g = convGeometry(attributes, x, w);
    if (filters.groupFilters() && g.stride[1] > 2) return false;
    if (filters.transformed() && (g.stride[0] != 1 || g.stride[1] != 1)) return false;
    const Shape shape = outputShape(x.dim(0), filters.filters(), g);
    if (residual && (residual->type() != ElementType::Float32 || residual->shape() != shape)) return false;
    out.resize(ElementType::Float32, shape);
    if (out.count() == 0) return true;
    DirectGeometry d;
    d.batch = x.dim(0);
    d.channels = x.dim(1);
    d.filters = filters.filters();
    d.inHeight = g.input[0];
    d.inWidth = g.input[1];
    d.outHeight = g.output[0];
    d.outWidth = g.output[1];
    d.kernelHeight = g.kernel[0];
    d.kernelWidth = g.kernel[1];
    d.strideHeight = g.stride[0];
    d.strideWidth = g.stride[1];
    d.padTop = g.padBegin[0];
    d.padLeft = g.padBegin[1];
    directConvolution(filters, d, x.data<float>(), out.data<float>(), residual ? residual->data<float>() : nullptr,
                      relu);
    return true;
}

// out = activation(out + residual) for a residual of out's shape.
void addResidual(Tensor& out, const Tensor& residual, const ConvEpilogue& activation) {
    const int64_t rows = out.dim(0) * out.dim(1), size = out.count() / std::max<int64_t>(rows, 1);
    parallelRange(rows, std::max<int64_t>(1, columnGrain / std::max<int64_t>(1, size)),
                  [&](int64_t first, int64_t last) {
                      float* y = out.data<float>() + first * size;
                      const float* r = residual.data<float>() + first * size;
                      for (int64_t i = 0; i < (last - first) * size; ++i) y[i] += r[i];
                      activation.apply(out.data<float>(), out.dim(1), size, first, last);
                  });
}

KernelFunction makeConv(const NodeInfo& info) {
    ConvAttributes attributes(info);
    // A residual (input 8) is added after the normalisation, before the activation.
    const bool residual = info.hasInput(8);
    ConvEpilogue normalization = convEpilogue(info);
    ConvEpilogue activation;
    activation.activation = normalization.activation;
    if (residual) normalization.activation = ProductActivation::none;
    auto direct = directFilters(info, attributes, convEpilogue(info));
    if (direct && !residual) info.takeOverConstant(1);
    auto packed = direct ? nullptr : packedFilters(info, attributes.group);
    auto mirrored = packed || direct ? nullptr : mirroredFilters(info, attributes.group);
    auto tapMajor = packed || mirrored || direct ? nullptr : tapMajorFilters(info, attributes.group);
    auto epilogue = std::make_shared<const ConvEpilogue>(normalization);
    // Returns true when it has applied the epilogue itself (block by block,
    // in its own split loop).
    auto conv = [attributes, packed, tapMajor, mirrored, epilogue](KernelContext& c, const Tensor& x,
                                                                   Tensor& out) -> bool {
        const Tensor& w = c.input(1);
        const Geometry g = convGeometry(attributes, x, w);
        const int64_t batch = x.dim(0), channels = x.dim(1), filters = w.dim(0), groups = attributes.group;
        if (channels % groups || filters % groups || w.dim(1) != channels / groups)
            kernelFailure("weight " + describeShape(w.shape()) + " does not fit input " + describeShape(x.shape()) +
                          " in " + std::to_string(groups) + " groups");
        const float* bias = optionalBias(c, filters);
        out.resize(ElementType::Float32, outputShape(batch, filters, g));
        const int64_t inSize = elementCount(g.input), outSize = elementCount(g.output),
                      kernelSize = elementCount(g.kernel);
        const int64_t groupChannels = channels / groups, groupFilters = filters / groups;
        const float* px = x.data<float>();
        const float* pw = w.data<float>();
        float* py = out.data<float>();
        if (out.count() == 0) return true;
        if (g.rank == 1 && groupChannels == 1 && groupFilters == 1) {
            const int64_t work = std::max<int64_t>(1, outSize * kernelSize);
            parallelRange(batch * channels, std::max<int64_t>(1, depthwiseGrain / work),
                          [&](int64_t first, int64_t last) {
                              depthwise1d(g, px, pw, bias, py, channels, first, last);
                              if (epilogue->present()) epilogue->apply(py, filters, outSize, first, last);
                          });
            return true;
        }
        const int64_t columnRows = groupChannels * kernelSize;
        // Filters in the order of the transposed input's runs: tap by tap, or
        // as they come when that is the same order.
        if (mirrored && g.rank == 1 && outSize <= fewPositions && groups == 1 && g.dilation[0] == 1) {
            mirroredPositions1d(c, g, px, *mirrored, bias, py, batch);
            return false;
        }
        const float* tapOrder = channels == 1 || kernelSize == 1 ? pw : nullptr;
        if (!packed && g.rank == 1 && outSize <= fewPositions && groups == 1 && g.dilation[0] == 1 &&
            (tapMajor || tapOrder)) {
            fewPositions1d(c, g, px, tapMajor.get(), tapOrder, bias, py, batch, channels, filters);
            return false;
        }
        if (!packed && g.rank == 1 && outSize <= fewPositions) {
            float* rows = c.scratch<float>(0, outSize * channels * kernelSize);
            for (int64_t n = 0; n < batch; ++n) {
                positionRows1d(g, px + n * channels * inSize, channels, rows, 0, outSize);
                for (int64_t group = 0; group < groups; ++group) {
                    float* yg = py + (n * filters + group * groupFilters) * outSize;
                    rowDotProducts(groupFilters, outSize, columnRows, pw + group * groupFilters * columnRows,
                                   columnRows, rows + group * columnRows, channels * kernelSize, yg, outSize, false,
                                   bias ? bias + group * groupFilters : nullptr);
                }
            }
            return false;
        }
        // One input channel per group (a framing convolution, such as a
        // spectrogram's): each output position's inputs are a contiguous
        // run, copied whole, where im2col rows would gather them one by one.
        // Stretches of positions of every batch item go to the threads, each
        // framed into a buffer of its thread's and multiplied while in cache.
        if (!packed && g.rank == 1 && groupChannels == 1) {
            const int64_t stretch = std::min(outSize, framingStretch), stretches = (outSize + stretch - 1) / stretch;
            parallelRange(batch * stretches, 1, [&](int64_t first, int64_t last) {
                thread_local std::vector<float> rows;
                rows.resize(static_cast<size_t>(stretch * channels * kernelSize));
                for (int64_t item = first; item < last; ++item) {
                    const int64_t n = item / stretches, from = item % stretches * stretch;
                    const int64_t count = std::min(stretch, outSize - from);
                    positionRows1d(g, px + n * channels * inSize, channels, rows.data(), from, from + count);
                    for (int64_t group = 0; group < groups; ++group) {
                        float* yg = py + (n * filters + group * groupFilters) * outSize + from;
                        matrixProduct(false, true, groupFilters, count, kernelSize, 1.0f,
                                      pw + group * groupFilters * kernelSize, kernelSize,
                                      rows.data() + group * kernelSize, channels * kernelSize, 0.0f, yg, outSize);
                        if (bias)
                            for (int64_t f = 0; f < groupFilters; ++f)
                                for (int64_t t = 0; t < count; ++t)
                                    yg[f * outSize + t] += bias[group * groupFilters + f];
                    }
                }
            });
            return false;
        }
        requireWorkingSpace(columnRows * outSize, sizeof(float));
        requireWorkingSpace(kernelSize * outSize, sizeof(int64_t));
        const bool pointwise = kernelSize == 1 && outSize == inSize &&
                               std::all_of(g.stride.begin(), g.stride.end(), [](int64_t s) { return s == 1; }) &&
                               std::all_of(g.padBegin.begin(), g.padBegin.end(), [](int64_t p) { return p == 0; });
        // Columns computed directly line by line for one and two spatial
        // dimensions, through a tap table for more. For packed filters the
        // product makes them itself, a block at a time, as it reads them.
        const bool direct = g.rank <= 2;
        const bool made = packed && direct && !pointwise;
        float* columns = pointwise || made ? nullptr : c.scratch<float>(0, columnRows * outSize);
        int64_t* taps = nullptr;
        TapRange* ranges = nullptr;
        const Geometry line = lastDimension(g);
        if (!pointwise && direct) {
            ranges = c.scratch<TapRange>(1, line.kernel[0]);
            tapRanges1d(line, ranges);
        }
        if (!pointwise && !direct) {
            taps = c.scratch<int64_t>(1, kernelSize * outSize);
            forEachTap(g, [&](int64_t k, int64_t o, int64_t offset) { taps[k * outSize + o] = offset; });
        }
        for (int64_t n = 0; n < batch; ++n) {
            for (int64_t group = 0; group < groups; ++group) {
                const float* xg = px + (n * channels + group * groupChannels) * inSize;
                const float* source = xg;
                float* yg = py + (n * filters + group * groupFilters) * outSize;
                if (made) {
                    const ColumnMaker maker{&g, &line, ranges, xg, kernelSize, inSize};
                    packedLeftProductOfColumns(*packed, outSize, {&ColumnMaker::make, &maker}, yg, outSize, bias);
                    continue;
                }
                if (!pointwise) {
                    parallelRange(groupChannels, std::max<int64_t>(1, columnGrain / (kernelSize * outSize)),
                                  [&](int64_t first, int64_t last) {
                                      for (int64_t ch = first; ch < last; ++ch) {
                                          const float* xc = xg + ch * inSize;
                                          float* row = columns + ch * kernelSize * outSize;
                                          if (direct) {
                                              for (int64_t k = 0; k < kernelSize; ++k)
                                                  tapRow(g, line, ranges, k, xc, 0, outSize, row + k * outSize);
                                          } else {
                                              for (int64_t i = 0; i < kernelSize * outSize; ++i) {
                                                  const int64_t offset = taps[i];
                                                  row[i] = offset < 0 ? 0.0f : xc[offset];
                                              }
                                          }
                                      }
                                  });
                    source = columns;
                }
                if (packed) {
                    packedLeftProduct(*packed, outSize, source, outSize, yg, outSize, bias);
                    continue;
                }
                matrixProduct(false, false, groupFilters, outSize, columnRows, 1.0f,
                              pw + group * groupFilters * columnRows, columnRows, source, outSize, 0.0f, yg, outSize);
                if (bias)
                    for (int64_t f = 0; f < groupFilters; ++f) {
                        const float b = bias[group * groupFilters + f];
                        float* row = yg + f * outSize;
                        for (int64_t i = 0; i < outSize; ++i) row[i] += b;
                    }
            }
        }
        return false;
    };
    // The convolution of `x`, standing for input 0, and its epilogue, into `out`.
    auto convolve = [conv, epilogue](KernelContext& c, const Tensor& x, Tensor& out) {
        if (conv(c, x, out) || !epilogue->present()) return;
        if (out.count() == 0) return;
        const int64_t rows = out.dim(0) * out.dim(1), size = out.count() / rows;
        parallelRange(
            rows, std::max<int64_t>(1, columnGrain / std::max<int64_t>(1, size)),
            [&](int64_t first, int64_t last) { epilogue->apply(out.data<float>(), out.dim(1), size, first, last); });
    };
    // A residual of another shape is added as the original Add would (and
    // the activation then applied as its own node would).
    std::shared_ptr<KernelChain> broadcastResidual;
    if (residual) {
        broadcastResidual = std::make_shared<KernelChain>();
        const size_t sum = broadcastResidual->add(info, "Add", {}, {0, 8});
        const char* kinds[] = {nullptr, "Relu", "Sigmoid", "Swish", "Tanh"};
        switch (activation.activation) {
            case ProductActivation::none: break;
            case ProductActivation::swish: {
                const size_t gate = broadcastResidual->add(info, "Sigmoid", {}, {KernelChain::resultOf(sum)});
                broadcastResidual->add(info, "Mul", {}, {KernelChain::resultOf(sum), KernelChain::resultOf(gate)});
                break;
            }
            default:
                broadcastResidual->add(info, kinds[static_cast<size_t>(activation.activation)], {},
                                       {KernelChain::resultOf(sum)});
        }
    }
    auto run = [convolve, direct, attributes, activation, broadcastResidual](KernelContext& c, const Tensor& x) {
        const Tensor* added = broadcastResidual ? &c.input(8) : nullptr;
        const bool relu = activation.activation == ProductActivation::relu;
        if (direct && runDirect(attributes, *direct, x, c.input(1), added, relu, c.output(0))) return;
        if (!added) {
            convolve(c, x, c.output(0));
            return;
        }
        const Tensor& w = c.input(1);
        const Geometry g = convGeometry(attributes, x, w);
        const bool fits = added->type() == ElementType::Float32 && added->shape() == outputShape(x.dim(0), w.dim(0), g);
        Tensor convolved;
        Tensor& out = fits ? c.output(0) : convolved;
        if (!direct || !runDirect(attributes, *direct, x, w, nullptr, false, out)) convolve(c, x, out);
        if (fits)
            addResidual(out, *added, activation);
        else
            broadcastResidual->run(c, {&convolved});
    };
    if (info.attributes.has("halves_axis")) return makeGatedConv(info, attributes, epilogue, run);
    return [run](KernelContext& c) { run(c, c.input(0)); };
}

// A convolution of one tap over constant filters, without padding, strides,
// dilations or groups, of any spatial rank: a product of each position's
// channels with the filters, packed at load for the 8-bit kernel (exact sums,
// as the general loop's). Empty for any other form.
KernelFunction makePointwiseConvInteger(const NodeInfo& info, const ConvAttributes& a) {
    const Tensor* w = info.constantInput(1);
    const auto ones = [](const Shape& values) {
        return std::all_of(values.begin(), values.end(), [](int64_t v) { return v == 1; });
    };
    const bool plain = a.group == 1 && ones(a.strides) && ones(a.dilations) && ones(a.kernelShape) &&
                       std::all_of(a.pads.begin(), a.pads.end(), [](int64_t p) { return p == 0; }) &&
                       (a.autoPad == "NOTSET" || a.autoPad == "VALID");
    if (!plain || !w || w->rank() < 3 || !ones(Shape(w->shape().begin() + 2, w->shape().end())) ||
        (w->type() != ElementType::UInt8 && w->type() != ElementType::Int8))
        return {};
    const size_t rank = w->rank();
    const int64_t filters = w->dim(0);
    std::vector<int32_t> zeros(static_cast<size_t>(filters), 0);
    if (info.hasInput(3)) {
        const Tensor* z = info.constantInput(3);
        if (!z || z->type() != w->type() || (z->count() != 1 && !(z->rank() == 1 && z->count() == filters))) return {};
        for (int64_t f = 0; f < filters; ++f)
            zeros[static_cast<size_t>(f)] = static_cast<int32_t>(z->integerAt(z->count() == 1 ? 0 : f));
    }
    const std::vector<float> scales(zeros.size(), 1.0f);
    auto weights = info.keptForm<QuantizedMatrix>(
        info.hasInput(3) ? std::vector<size_t>{1, 3} : std::vector<size_t>{1}, "8-bit filters", [&] {
            return QuantizedMatrix::pack(w->reshaped({filters, w->dim(1)}), true, scales.data(), zeros.data(), 0);
        });
    if (!weights) return {};
    info.takeOverConstant(1);
    return [weights, rank](KernelContext& c) {
        const Tensor& x = c.input(0);
        const int64_t channels = weights->rows(), filters = weights->columns();
        if (x.rank() != rank || x.dim(1) != channels ||
            (x.type() != ElementType::UInt8 && x.type() != ElementType::Int8))
            kernelFailure("ConvInteger input " + describeShape(x.shape()) + " (" + elementTypeName(x.type()) +
                          ") does not fit filters of " + std::to_string(channels) + " channels");
        int32_t zero = 0;
        if (c.hasInput(2)) {
            const Tensor& z = c.input(2);
            if (z.count() != 1 || z.type() != x.type())
                kernelFailure("the input's zero point must be one value of its type");
            zero = static_cast<int32_t>(z.integerAt(0));
        }
        const int64_t batch = x.dim(0), positions = elementCount(Shape(x.shape().begin() + 2, x.shape().end()));
        Shape shape = x.shape();
        shape[1] = filters;
        Tensor& out = c.output(0);
        out.resize(ElementType::Int32, shape);
        if (out.count() == 0) return;
        const std::vector<int32_t> zeros(static_cast<size_t>(positions), zero);
        thread_local QuantizedRowsBuffer buffer;
        IntegerProductOutput target;
        target.rowStride = 1;
        target.columnStride = positions;
        for (int64_t n = 0; n < batch; ++n) {
            target.integers = out.data<int32_t>() + n * filters * positions;
            const auto* codes = static_cast<const uint8_t*>(x.raw()) + n * channels * positions;
            integerProduct(
                integerRows(positions, channels, codes, 1, positions, x.type(), zeros.data(), *weights, buffer),
                *weights, target);
        }
    };
}

// `size` codes of `type` as floats less `zero`, with a 0 after them where
// the taps in the padding point: `size + 1` floats at `plane`.
void floatPlaneLessZero(const uint8_t* codes, ElementType type, int64_t size, int32_t zero, float* plane) {
    convertElements(codes, type, plane, ElementType::Float32, size);
    vectorScaleShift(plane, 1.0f, static_cast<float>(-zero), plane, size);
    plane[size] = 0;
}

// row[i] = the code of `plane` at taps[i] less `zero`, 0 for a tap in the
// padding (below 0), for i < count.
template <class Value, class Tap>
void integerRow(const uint8_t* plane, bool isSigned, int32_t zero, const Tap* taps, int64_t count, Value* row) {
    for (int64_t i = 0; i < count; ++i) {
        if (taps[i] < 0) {
            row[i] = 0;
            continue;
        }
        const int32_t code = isSigned ? static_cast<int8_t>(plane[taps[i]]) : plane[taps[i]];
        row[i] = static_cast<Value>(code - zero);
    }
}

// The rows of an integer convolution (one per channel and tap of a group:
// the input less its zero point at each output position, 0 in the padding)
// as `Value`s (for floats, the taps in the padding point just past the
// plane), and `convolve(columns, filter's depth weights, sums)` for each
// filter, over the groups of every batch item.
template <class Value, class Tap, class Convolve>
void convolveIntegers(KernelContext& c, const Tensor& x, int32_t inputZero, const Tap* taps, const Value* weights,
                      const Geometry& g, int64_t groups, Tensor& out, Convolve convolve) {
    const int64_t batch = x.dim(0), channels = x.dim(1), filters = out.dim(1);
    const int64_t inSize = elementCount(g.input), outSize = elementCount(g.output), kernelSize = elementCount(g.kernel);
    const int64_t groupChannels = channels / groups, groupFilters = filters / groups;
    const int64_t depth = groupChannels * kernelSize;
    const bool isSigned = x.type() == ElementType::Int8;
    const auto* codes = static_cast<const uint8_t*>(x.raw());
    const auto fillColumns = [&](int64_t n, int64_t group, Value* columns) {
        for (int64_t ch = 0; ch < groupChannels; ++ch) {
            const uint8_t* plane = codes + (n * channels + group * groupChannels + ch) * inSize;
            Value* rows = columns + ch * kernelSize * outSize;
            if constexpr (std::is_same_v<Value, float>) {
                thread_local std::vector<float> values;
                values.resize(static_cast<size_t>(inSize + 1));
                floatPlaneLessZero(plane, x.type(), inSize, inputZero, values.data());
                vectorGather(values.data(), taps, rows, kernelSize * outSize);
            } else {
                integerRow(plane, isSigned, inputZero, taps, kernelSize * outSize, rows);
            }
        }
    };
    int32_t* y = out.data<int32_t>();
    const auto filter = [&](int64_t n, int64_t f, const Value* columns) {
        convolve(columns, weights + f * depth, y + (n * filters + f) * outSize);
    };
    const int64_t units = batch * groups, unitWork = std::max<int64_t>(1, groupFilters * depth * outSize);
    if (units >= static_cast<int64_t>(threadBudget())) {
        // Many groups (a depthwise convolution): each thread fills the rows
        // of whole groups into its own buffer and convolves them.
        parallelRange(units, std::max<int64_t>(1, (int64_t(1) << 16) / unitWork), [&](int64_t first, int64_t last) {
            thread_local std::vector<Value> columns;
            columns.resize(static_cast<size_t>(depth * outSize));
            for (int64_t unit = first; unit < last; ++unit) {
                const int64_t n = unit / groups, group = unit % groups;
                fillColumns(n, group, columns.data());
                for (int64_t f = group * groupFilters; f < (group + 1) * groupFilters; ++f)
                    filter(n, f, columns.data());
            }
        });
        return;
    }
    // Few groups: their rows are filled once and the filters split.
    auto* columns = c.scratch<Value>(2, depth * outSize);
    for (int64_t n = 0; n < batch; ++n)
        for (int64_t group = 0; group < groups; ++group) {
            fillColumns(n, group, columns);
            parallelRange(groupFilters, std::max<int64_t>(1, (int64_t(1) << 16) / (depth * outSize)),
                          [&](int64_t first, int64_t last) {
                              for (int64_t f = first; f < last; ++f) filter(n, group * groupFilters + f, columns);
                          });
        }
}

// An integer convolution's operands checked against each other: the
// geometry, the input's zero point and each filter's, and whether the sums
// can be made in float (every term and partial sum an integer below 2^24,
// which float holds exactly: the same integers, with the processor's vector
// multiply-adds).
struct IntegerConvolution {
    Geometry g;
    int64_t batch = 0, channels = 0, filters = 0, groups = 1;
    int64_t outSize = 0, kernelSize = 0, depth = 0;
    int32_t inputZero = 0;
    std::vector<int32_t> filterZero;
    bool exactInFloat = false;
};

IntegerConvolution integerConvolution(KernelContext& c, const ConvAttributes& attributes) {
    const Tensor& x = c.input(0);
    const Tensor& w = c.input(1);
    IntegerConvolution conv;
    conv.g = convGeometry(attributes, x, w, true);
    conv.batch = x.dim(0);
    conv.channels = x.dim(1);
    conv.filters = w.dim(0);
    conv.groups = attributes.group;
    const int64_t channels = conv.channels, filters = conv.filters, groups = conv.groups;
    if (channels % groups || filters % groups || w.dim(1) != channels / groups)
        kernelFailure("weight " + describeShape(w.shape()) + " does not fit input " + describeShape(x.shape()) +
                      " in " + std::to_string(groups) + " groups");
    if (c.hasInput(2)) {
        const Tensor& z = c.input(2);
        if (z.count() != 1 || z.type() != x.type())
            kernelFailure("the input's zero point must be one value of its type");
        conv.inputZero = static_cast<int32_t>(z.integerAt(0));
    }
    conv.filterZero.assign(static_cast<size_t>(filters), 0);
    if (c.hasInput(3)) {
        const Tensor& z = c.input(3);
        if (z.type() != w.type() || (z.count() != 1 && !(z.rank() == 1 && z.count() == filters)))
            kernelFailure("the weight's zero point must be one value, or one per filter, of its type");
        for (int64_t f = 0; f < filters; ++f)
            conv.filterZero[static_cast<size_t>(f)] = static_cast<int32_t>(z.integerAt(z.count() == 1 ? 0 : f));
    }
    conv.outSize = elementCount(conv.g.output);
    conv.kernelSize = elementCount(conv.g.kernel);
    conv.depth = channels / groups * conv.kernelSize;
    requireWorkingSpace(conv.kernelSize * conv.outSize, sizeof(int64_t));
    requireWorkingSpace(conv.depth * conv.outSize, sizeof(int32_t));
    requireWorkingSpace(filters * conv.depth, sizeof(int32_t));
    const bool isSigned = x.type() == ElementType::Int8;
    const int64_t largestCode =
        std::max(std::abs((isSigned ? -128 : 0) - conv.inputZero), std::abs((isSigned ? 127 : 255) - conv.inputZero));
    int64_t largestWeight = 0;
    for (int64_t f = 0; f < filters; ++f)
        for (int64_t r = 0; r < conv.depth; ++r)
            largestWeight = std::max<int64_t>(
                largestWeight, std::abs(w.integerAt(f * conv.depth + r) - conv.filterZero[static_cast<size_t>(f)]));
    conv.exactInFloat = conv.depth * largestCode * largestWeight < (int64_t(1) << 24) &&
                        elementCount(conv.g.input) < std::numeric_limits<int32_t>::max();
    return conv;
}

// The filters less their zero points, as `Value`s (floats, or unsigned
// 32-bit integers whose sums wrap as the operator allows), in scratch 1.
template <class Value>
const Value* integerFilters(KernelContext& c, const IntegerConvolution& conv) {
    const Tensor& w = c.input(1);
    auto* weights = c.scratch<Value>(1, conv.filters * conv.depth);
    for (int64_t f = 0; f < conv.filters; ++f)
        for (int64_t r = 0; r < conv.depth; ++r)
            weights[f * conv.depth + r] = static_cast<Value>(static_cast<int32_t>(w.integerAt(f * conv.depth + r)) -
                                                             conv.filterZero[static_cast<size_t>(f)]);
    return weights;
}

// The input offset of every (kernel position, output position) pair in
// scratch 0, with `padding` for the taps in the padding.
template <class Offset>
const Offset* integerTaps(KernelContext& c, const IntegerConvolution& conv, Offset padding) {
    auto* taps = c.scratch<Offset>(0, conv.kernelSize * conv.outSize);
    forEachTap(conv.g, [&](int64_t k, int64_t o, int64_t offset) {
        taps[k * conv.outSize + o] = static_cast<Offset>(offset < 0 ? padding : offset);
    });
    return taps;
}

// Sums of one filter's rows: `depth` rows of `count` columns each.
void sumRows(const float* columns, const float* filter, int64_t depth, int32_t* sums, int64_t count) {
    vectorWeightedRowsToIntegers(columns, count, filter, depth, sums, count);
}

void sumRows(const uint32_t* columns, const uint32_t* filter, int64_t depth, int32_t* integers, int64_t count) {
    auto* sums = reinterpret_cast<uint32_t*>(integers);
    std::fill(sums, sums + count, 0u);
    for (int64_t r = 0; r < depth; ++r) {
        const uint32_t weight = filter[r];
        const uint32_t* row = columns + r * count;
        for (int64_t o = 0; o < count; ++o) sums[o] += weight * row[o];
    }
}

// (x - x zero point) convolved with (w - w zero point) in 32 bits (wrapping,
// as the operator allows); padding contributes nothing. The weight's zero
// point is one value or one per filter.
KernelFunction makeConvInteger(const NodeInfo& info) {
    ConvAttributes attributes(info);
    if (auto pointwise = makePointwiseConvInteger(info, attributes)) return pointwise;
    return [attributes](KernelContext& c) {
        const Tensor& x = c.input(0);
        const IntegerConvolution conv = integerConvolution(c, attributes);
        Tensor& out = c.output(0);
        out.resize(ElementType::Int32, outputShape(conv.batch, conv.filters, conv.g));
        if (out.count() == 0) return;
        const int64_t outSize = conv.outSize, depth = conv.depth;
        if (conv.exactInFloat) {
            const auto padding = static_cast<int32_t>(elementCount(conv.g.input));  // the zero after the plane
            const int32_t* taps = integerTaps<int32_t>(c, conv, padding);
            const float* weights = integerFilters<float>(c, conv);
            convolveIntegers<float>(c, x, conv.inputZero, taps, weights, conv.g, conv.groups, out,
                                    [&](const float* columns, const float* filter, int32_t* sums) {
                                        sumRows(columns, filter, depth, sums, outSize);
                                    });
            return;
        }
        const int64_t* taps = integerTaps<int64_t>(c, conv, -1);
        const uint32_t* weights = integerFilters<uint32_t>(c, conv);
        convolveIntegers<uint32_t>(c, x, conv.inputZero, taps, weights, conv.g, conv.groups, out,
                                   [&](const uint32_t* columns, const uint32_t* filter, int32_t* sums) {
                                       sumRows(columns, filter, depth, sums, outSize);
                                   });
    };
}

// One value, or one per filter, of float input `index` (absent: none).
const float* perFilterValues(KernelContext& c, size_t index, int64_t filters, const char* what) {
    if (!c.hasInput(index)) return nullptr;
    const Tensor& t = c.input(index);
    if (t.type() != ElementType::Float32 || (t.count() != 1 && t.count() != filters))
        kernelFailure(std::string(what) + " " + describeShape(t.shape()) + " is neither one float nor one per filter");
    return t.data<float>();
}

// The unmerged steps, for a bias the merge could not check (a reshaped
// constant of another form): the floats made whole, then quantized as
// DynamicQuantizeLinear does.
KernelFunction requantizedConvolutionSteps(const NodeInfo& info, bool relu) {
    auto chain = std::make_shared<KernelChain>();
    Attributes convolution = info.attributes;
    convolution.values.erase("activation");
    size_t step = chain->add(info, "ConvInteger", std::move(convolution), {0, 1, 2, 3});
    Attributes toFloat;
    toFloat.values["to"] = integerAttribute(static_cast<int64_t>(ElementType::Float32));
    step = chain->add(info, "Cast", std::move(toFloat), {KernelChain::resultOf(step)});
    step = chain->add(info, "Mul", {}, {KernelChain::resultOf(step), 4});
    if (info.hasInput(5)) step = chain->add(info, "Add", {}, {KernelChain::resultOf(step), 5});
    if (relu) chain->add(info, "Relu", {}, {KernelChain::resultOf(step)});
    return [chain](KernelContext& c) {
        Tensor floats;
        chain->runInto(c, floats);
        float lowest = 0.0f, highest = 0.0f, scale = 1.0f;
        int32_t zero = 0;
        rangeWithZero(floats.data<float>(), floats.count(), lowest, highest);
        byteQuantization(lowest, highest, scale, zero);
        Tensor& y = c.output(0);
        y.resize(ElementType::UInt8, floats.shape());
        quantizeToBytes(floats.data<float>(), floats.count(), scale, zero, y.data<uint8_t>());
        storeDynamicQuantization(c, scale, zero);
    };
}

// An integer convolution whose sums go to floats (Cast), times a factor
// (input 4), plus a bias (input 5), through an optional Relu into a
// DynamicQuantizeLinear (requantizedConvolutionOperator). The floats are
// made a band of output positions at a time, each band twice: once for the
// range of the whole, once for the codes, so the float output never exists
// whole; every float is the one the unmerged steps make, so the codes, the
// scale and the zero point are theirs too.
KernelFunction makeRequantizedConvInteger(const NodeInfo& info) {
    ConvAttributes attributes(info);
    const bool relu = info.attributes.text("activation", "") == "relu";
    const Tensor* w = info.constantInput(1);
    const Tensor* b = info.constantInput(5);
    if (info.hasInput(5) && (!w || !b || !broadcastsPerChannel(b->shape(), w->rank(), w->dim(0))))
        return requantizedConvolutionSteps(info, relu);
    return [attributes, relu](KernelContext& c) {
        const Tensor& x = c.input(0);
        const IntegerConvolution conv = integerConvolution(c, attributes);
        const int64_t filters = conv.filters, outSize = conv.outSize, depth = conv.depth;
        const float* factor = perFilterValues(c, 4, filters, "the factor");
        if (!factor) kernelFailure("the factor is missing");
        const float* bias = perFilterValues(c, 5, filters, "the bias");
        const int64_t factorStep = c.input(4).count() == 1 ? 0 : 1;
        const int64_t biasStep = bias && c.input(5).count() != 1 ? 1 : 0;
        Tensor& out = c.output(0);
        out.resize(ElementType::UInt8, outputShape(conv.batch, filters, conv.g));
        // Units of work: a band of output positions of one group of one
        // batch item, its rows gathered once for the group's filters.
        const int64_t groupChannels = conv.channels / conv.groups, groupFilters = filters / conv.groups;
        const int64_t band = std::max<int64_t>(
            1, std::min(outSize, std::max<int64_t>(64, (int64_t(1) << 14) / std::max<int64_t>(depth, 1))));
        const int64_t bands = (outSize + band - 1) / band, units = conv.batch * conv.groups * bands;
        const int64_t inSize = elementCount(conv.g.input);
        const bool isSigned = x.type() == ElementType::Int8;
        const auto* codes = static_cast<const uint8_t*>(x.raw());
        // Each unit's floats, filter by filter, through `use(unit, the
        // filter's row of the output, first position, floats, count)`, over
        // the run's threads.
        const auto eachBand = [&](auto valueTag, const auto* taps, const auto* weights, auto&& use) {
            using Value = decltype(valueTag);
            parallelRange(units, 1, [&](int64_t first, int64_t last) {
                thread_local std::vector<Value> columns;
                thread_local std::vector<int32_t> sums;
                thread_local std::vector<float> planes;
                columns.resize(static_cast<size_t>(depth * band));
                sums.resize(static_cast<size_t>(band));
                int64_t planesOf = -1;  // the item and group whose planes `planes` holds
                for (int64_t unit = first; unit < last; ++unit) {
                    const int64_t item = unit / (conv.groups * bands), group = unit / bands % conv.groups;
                    const int64_t from = unit % bands * band, count = std::min(band, outSize - from);
                    const uint8_t* groupCodes = codes + (item * conv.channels + group * groupChannels) * inSize;
                    // For float sums, the group's planes as floats, made once
                    // for the bands after.
                    if constexpr (std::is_same_v<Value, float>)
                        if (planesOf != unit / bands) {
                            planesOf = unit / bands;
                            planes.resize(static_cast<size_t>(groupChannels * (inSize + 1)));
                            for (int64_t ch = 0; ch < groupChannels; ++ch)
                                floatPlaneLessZero(groupCodes + ch * inSize, x.type(), inSize, conv.inputZero,
                                                   planes.data() + ch * (inSize + 1));
                        }
                    for (int64_t ch = 0; ch < groupChannels; ++ch)
                        for (int64_t k = 0; k < conv.kernelSize; ++k) {
                            const auto* tap = taps + k * outSize + from;
                            Value* row = columns.data() + (ch * conv.kernelSize + k) * count;
                            if constexpr (std::is_same_v<Value, float>)
                                vectorGather(planes.data() + ch * (inSize + 1), tap, row, count);
                            else
                                integerRow(groupCodes + ch * inSize, isSigned, conv.inputZero, tap, count, row);
                        }
                    for (int64_t f = group * groupFilters; f < (group + 1) * groupFilters; ++f) {
                        sumRows(columns.data(), weights + f * depth, depth, sums.data(), count);
                        auto* values = reinterpret_cast<float*>(sums.data());
                        vectorIntegersToFloats(sums.data(), values, count);
                        vectorArithmetic(VectorOperation::mul, values, 1, factor + f * factorStep, 0, values, count);
                        if (bias)
                            vectorArithmetic(VectorOperation::add, values, 1, bias + f * biasStep, 0, values, count);
                        if (relu) vectorRelu(values, values, count);
                        use(unit, item * filters + f, from, values, count);
                    }
                }
            });
        };
        const auto bothPasses = [&](auto valueTag, const auto* taps, const auto* weights) {
            std::vector<float> lows(static_cast<size_t>(units), 0.0f), highs(static_cast<size_t>(units), 0.0f);
            eachBand(valueTag, taps, weights, [&](int64_t unit, int64_t, int64_t, const float* values, int64_t count) {
                float low = 0.0f, high = 0.0f;
                rangeWithZero(values, count, low, high);
                lows[static_cast<size_t>(unit)] = std::min(lows[static_cast<size_t>(unit)], low);
                highs[static_cast<size_t>(unit)] = std::max(highs[static_cast<size_t>(unit)], high);
            });
            float lowest = 0.0f, highest = 0.0f, scale = 1.0f;
            int32_t zero = 0;
            if (units > 0) {
                lowest = *std::min_element(lows.begin(), lows.end());
                highest = *std::max_element(highs.begin(), highs.end());
            }
            byteQuantization(lowest, highest, scale, zero);
            uint8_t* y = out.data<uint8_t>();
            eachBand(valueTag, taps, weights,
                     [&](int64_t, int64_t row, int64_t from, const float* values, int64_t count) {
                         quantizeToBytes(values, count, scale, zero, y + row * outSize + from);
                     });
            storeDynamicQuantization(c, scale, zero);
        };
        if (conv.exactInFloat)
            bothPasses(0.0f, integerTaps<int32_t>(c, conv, static_cast<int32_t>(inSize)),
                       integerFilters<float>(c, conv));
        else
            bothPasses(0u, integerTaps<int64_t>(c, conv, -1), integerFilters<uint32_t>(c, conv));
    };
}

KernelFunction makeConvTranspose(const NodeInfo& info) {
    ConvAttributes attributes(info);
    return [attributes](KernelContext& c) {
        const Tensor& x = c.input(0);
        const Tensor& w = c.input(1);
        Geometry g;
        fillCommon(attributes, x, w, g);
        const int64_t batch = x.dim(0), channels = x.dim(1), groups = attributes.group;
        if (channels % groups || w.dim(0) != channels) kernelFailure("weight does not fit the input channels");
        const int64_t groupFilters = w.dim(1), filters = groupFilters * groups, groupChannels = channels / groups;
        const Shape outputPadding = attributes.outputPadding.empty() ? Shape(g.rank, 0) : attributes.outputPadding;
        if (outputPadding.size() != g.rank) kernelFailure("output_padding has the wrong length");
        for (int64_t v : outputPadding)
            if (v < 0 || v > largestExtent) kernelFailure("output_padding must be between 0 and 2^31");
        Shape requested = attributes.outputShape;
        if (requested.size() == g.rank + 2) requested.erase(requested.begin(), requested.begin() + 2);
        if (!requested.empty() && requested.size() != g.rank) kernelFailure("output_shape has the wrong length");
        for (int64_t v : requested)
            if (v < 0 || v > largestExtent) kernelFailure("output_shape must be between 0 and 2^31");
        const bool same = attributes.autoPad == "SAME_UPPER" || attributes.autoPad == "SAME_LOWER";
        g.output.resize(g.rank);
        for (size_t i = 0; i < g.rank; ++i) {
            const int64_t span = (g.kernel[i] - 1) * g.dilation[i] + 1;
            const int64_t full = g.stride[i] * (g.input[i] - 1) + outputPadding[i] + span;
            if (!requested.empty() || same) {
                const int64_t target = !requested.empty() ? requested.at(i) : g.input[i] * g.stride[i];
                // A requested size beyond the natural one makes the total
                // negative; halves round down, so the extra goes to the end.
                const int64_t total = full - target;
                const int64_t half = total >= 0 ? total / 2 : -((-total + 1) / 2);
                if (attributes.autoPad == "SAME_UPPER") {
                    g.padBegin[i] = half;
                    g.padEnd[i] = total - half;
                } else {
                    g.padBegin[i] = total - half;
                    g.padEnd[i] = half;
                }
            }
            g.output[i] = full - g.padBegin[i] - g.padEnd[i];
            if (g.output[i] < 0) kernelFailure("the output would have a negative size");
        }
        const float* bias = optionalBias(c, filters);
        Tensor& out = c.output(0);
        out.resize(ElementType::Float32, outputShape(batch, filters, g));
        const int64_t inSize = elementCount(g.input), outSize = elementCount(g.output),
                      kernelSize = elementCount(g.kernel);
        float* py = out.data<float>();
        for (int64_t i = 0; i < out.count(); ++i) py[i] = 0.0f;
        if (inSize == 0 || out.count() == 0) return;
        // The transposed geometry: every (kernel, input) pair lands on one
        // output position, found by swapping the roles of input and output.
        Geometry scatter = g;
        scatter.input = g.output;
        scatter.output = g.input;
        requireWorkingSpace(kernelSize * inSize, sizeof(int64_t));
        requireWorkingSpace(groupFilters * kernelSize * inSize, sizeof(float));
        int64_t* targets = c.scratch<int64_t>(1, kernelSize * inSize);
        forEachTap(scatter, [&](int64_t k, int64_t i, int64_t offset) { targets[k * inSize + i] = offset; });
        const int64_t rows = groupFilters * kernelSize;
        float* columns = c.scratch<float>(0, rows * inSize);
        for (int64_t n = 0; n < batch; ++n)
            for (int64_t group = 0; group < groups; ++group) {
                const float* xg = x.data<float>() + (n * channels + group * groupChannels) * inSize;
                const float* wg = w.data<float>() + group * groupChannels * rows;
                matrixProduct(true, false, rows, inSize, groupChannels, 1.0f, wg, rows, xg, inSize, 0.0f, columns,
                              inSize);
                for (int64_t f = 0; f < groupFilters; ++f) {
                    float* yf = py + (n * filters + group * groupFilters + f) * outSize;
                    const float* cf = columns + f * kernelSize * inSize;
                    for (int64_t i = 0; i < kernelSize * inSize; ++i) {
                        const int64_t target = targets[i];
                        if (target >= 0) yf[target] += cf[i];
                    }
                }
            }
        if (bias)
            for (int64_t n = 0; n < batch; ++n)
                for (int64_t f = 0; f < filters; ++f) {
                    float* yf = py + (n * filters + f) * outSize;
                    for (int64_t i = 0; i < outSize; ++i) yf[i] += bias[f];
                }
    };
}

}  // namespace

void registerConvolutionKernels(KernelRegistry& r) {
    r["Conv"] = {makeConv};
    r[fusedConvolutionOperator] = {makeConv};
    r["ConvTranspose"] = {makeConvTranspose};
    r["ConvInteger"] = {makeConvInteger};
    r[requantizedConvolutionOperator] = {makeRequantizedConvInteger};
}

}  // namespace onnxgraph
