// Windowed maxima over the spatial dimensions of [N, C, D1, ...]: MaxPool of
// any spatial rank, with the positions of the maxima when asked for.
#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace onnxgraph {

namespace {

// Bound on sizes, strides, dilations and pads, so that every product of the
// geometry fits in 64 bits.
constexpr int64_t largestPoolExtent = int64_t(1) << 31;

struct PoolAttributes {
    std::string autoPad;
    Shape kernel, strides, pads, dilations;
    bool ceilMode = false;
    bool columnMajor = false;  // storage_order 1: the positions count the first spatial dimension fastest

    explicit PoolAttributes(const NodeInfo& info) {
        autoPad = info.attributes.text("auto_pad", "NOTSET");
        if (autoPad != "NOTSET" && autoPad != "SAME_UPPER" && autoPad != "SAME_LOWER" && autoPad != "VALID")
            info.fail("auto_pad \"" + autoPad + "\" is not one of NOTSET, SAME_UPPER, SAME_LOWER and VALID");
        kernel = info.attributes.integers("kernel_shape");
        if (kernel.empty()) info.fail("kernel_shape is required");
        strides = info.attributes.integers("strides");
        pads = info.attributes.integers("pads");
        dilations = info.attributes.integers("dilations");
        ceilMode = info.attributes.integer("ceil_mode", 0) != 0;
        const int64_t order = info.attributes.integer("storage_order", 0);
        if (order != 0 && order != 1) info.fail("storage_order must be 0 or 1");
        columnMajor = order == 1;
    }
};

struct PoolGeometry {
    size_t rank = 0;
    Shape input, kernel, output, stride, dilation, padBegin;
    // Spatial strides of the input in elements, and as the positions of the
    // maxima count them (the same, or the first dimension fastest).
    Shape inputStride, positionStride;
};

Shape poolList(const Shape& values, size_t rank, int64_t fallback, int64_t least, const char* name) {
    if (values.empty()) return Shape(rank, fallback);
    if (values.size() != rank)
        kernelFailure(std::string(name) + " has " + std::to_string(values.size()) + " values for " +
                      std::to_string(rank) + " spatial dimensions");
    for (int64_t v : values)
        if (v < least || v > largestPoolExtent)
            kernelFailure(std::string(name) + " must be between " + std::to_string(least) + " and 2^31");
    return values;
}

PoolGeometry poolGeometry(const PoolAttributes& a, const Shape& x) {
    if (x.size() < 3) kernelFailure("MaxPool needs [N, C, D1, ...], not " + describeShape(x));
    PoolGeometry g;
    g.rank = x.size() - 2;
    g.input.assign(x.begin() + 2, x.end());
    for (int64_t d : g.input)
        if (d > largestPoolExtent) kernelFailure("spatial sizes beyond 2^31 are not supported");
    g.kernel = poolList(a.kernel, g.rank, 1, 1, "kernel_shape");
    g.stride = poolList(a.strides, g.rank, 1, 1, "strides");
    g.dilation = poolList(a.dilations, g.rank, 1, 1, "dilations");
    const Shape pads = poolList(a.pads, 2 * g.rank, 0, 0, "pads");
    g.padBegin.assign(pads.begin(), pads.begin() + static_cast<std::ptrdiff_t>(g.rank));
    g.output.resize(g.rank);
    for (size_t i = 0; i < g.rank; ++i) {
        const int64_t span = g.dilation[i] * (g.kernel[i] - 1) + 1;
        int64_t padEnd = pads[g.rank + i];
        if (a.autoPad == "SAME_UPPER" || a.autoPad == "SAME_LOWER") {
            const int64_t out = (g.input[i] + g.stride[i] - 1) / g.stride[i];
            const int64_t total = std::max<int64_t>(0, (out - 1) * g.stride[i] + span - g.input[i]);
            g.padBegin[i] = a.autoPad == "SAME_UPPER" ? total / 2 : total - total / 2;
            g.output[i] = out;
            continue;
        }
        if (a.autoPad == "VALID") g.padBegin[i] = padEnd = 0;
        const int64_t extent = g.input[i] + g.padBegin[i] + padEnd - span;
        if (extent < 0) kernelFailure("the kernel is larger than the padded input");
        g.output[i] = (a.ceilMode ? (extent + g.stride[i] - 1) / g.stride[i] : extent / g.stride[i]) + 1;
        // A last window rounded up into that starts in the end padding takes nothing.
        if (a.ceilMode && (g.output[i] - 1) * g.stride[i] >= g.input[i] + g.padBegin[i]) --g.output[i];
    }
    g.inputStride.resize(g.rank);
    g.positionStride.resize(g.rank);
    for (size_t d = g.rank; d-- > 0;) g.inputStride[d] = d + 1 == g.rank ? 1 : g.inputStride[d + 1] * g.input[d + 1];
    for (size_t d = 0; d < g.rank; ++d)
        g.positionStride[d] = !a.columnMajor ? g.inputStride[d] : d == 0 ? 1 : g.positionStride[d - 1] * g.input[d - 1];
    return g;
}

// One plane (one channel of one batch item): each output the largest of its
// window's inputs (the first of equal ones), and its position in the whole
// input when `positions` is given. A window wholly in the padding gives the
// type's lowest value and position -1.
template <class T>
void poolPlane(const PoolGeometry& g, const T* x, int64_t planeOffset, T* y, int64_t* positions) {
    const size_t rank = g.rank;
    const int64_t outputs = elementCount(g.output), taps = elementCount(g.kernel);
    Shape o(rank, 0), k(rank);
    for (int64_t out = 0; out < outputs; ++out) {
        T best = std::numeric_limits<T>::lowest();
        int64_t bestPosition = -1;
        bool found = false;
        std::fill(k.begin(), k.end(), 0);
        for (int64_t tap = 0; tap < taps; ++tap) {
            int64_t offset = 0, position = 0;
            bool inside = true;
            for (size_t d = 0; d < rank && inside; ++d) {
                const int64_t at = o[d] * g.stride[d] - g.padBegin[d] + k[d] * g.dilation[d];
                inside = at >= 0 && at < g.input[d];
                offset += at * g.inputStride[d];
                position += at * g.positionStride[d];
            }
            if (inside && (!found || x[offset] > best)) {
                best = x[offset];
                bestPosition = planeOffset + position;
                found = true;
            }
            for (size_t d = rank; d-- > 0;) {
                if (++k[d] < g.kernel[d]) break;
                k[d] = 0;
            }
        }
        y[out] = best;
        if (positions) positions[out] = bestPosition;
        for (size_t d = rank; d-- > 0;) {
            if (++o[d] < g.output[d]) break;
            o[d] = 0;
        }
    }
}

// One plane of a 1-D pooling whose windows all lie inside the input, without
// dilation (the segmentation front end's stages): poolPlane's values (the
// first of a window's values, replaced only by a greater one) without its
// per-tap geometry.
inline bool insideWindows1d(const PoolGeometry& g) {
    return g.rank == 1 && g.padBegin[0] == 0 && g.dilation[0] == 1 &&
           (g.output[0] - 1) * g.stride[0] + g.kernel[0] <= g.input[0];
}

template <class T>
void poolInsideWindows1d(const PoolGeometry& g, const T* x, T* y) {
    const int64_t outputs = g.output[0], taps = g.kernel[0], stride = g.stride[0];
    for (int64_t out = 0; out < outputs; ++out, x += stride) {
        T best = x[0];
        for (int64_t tap = 1; tap < taps; ++tap)
            if (x[tap] > best) best = x[tap];
        y[out] = best;
    }
}

template <class T>
void maxPool(KernelContext& c, const PoolGeometry& g) {
    const Tensor& x = c.input(0);
    Shape shape{x.dim(0), x.dim(1)};
    shape.insert(shape.end(), g.output.begin(), g.output.end());
    Tensor& y = c.output(0);
    y.resize(x.type(), shape);
    int64_t* positions = nullptr;
    if (c.wantsOutput(1)) {
        Tensor& indices = c.output(1);
        indices.resize(ElementType::Int64, shape);
        positions = indices.data<int64_t>();
    }
    const int64_t planes = x.dim(0) * x.dim(1);
    const int64_t inSize = elementCount(g.input), outSize = elementCount(g.output);
    if (planes == 0 || outSize == 0) return;
    const T* px = x.data<T>();
    T* py = y.data<T>();
    const int64_t work = std::max<int64_t>(1, outSize * elementCount(g.kernel));
    const bool inside = !positions && insideWindows1d(g);
    parallelRange(planes, std::max<int64_t>(1, (int64_t(1) << 14) / work), [&](int64_t first, int64_t last) {
        for (int64_t p = first; p < last; ++p)
            if (inside)
                poolInsideWindows1d(g, px + p * inSize, py + p * outSize);
            else
                poolPlane(g, px + p * inSize, p * inSize, py + p * outSize,
                          positions ? positions + p * outSize : nullptr);
    });
}

KernelFunction makeMaxPool(const NodeInfo& info) {
    if (info.outputCount > 2) info.fail("MaxPool has at most two outputs");
    PoolAttributes attributes(info);
    return [attributes](KernelContext& c) {
        const Tensor& x = c.input(0);
        const PoolGeometry g = poolGeometry(attributes, x.shape());
        switch (x.type()) {
            case ElementType::Float32: return maxPool<float>(c, g);
            case ElementType::Double: return maxPool<double>(c, g);
            case ElementType::Int8: return maxPool<int8_t>(c, g);
            case ElementType::UInt8: return maxPool<uint8_t>(c, g);
            default:
                kernelFailure("MaxPool needs float32, float64, int8 or uint8 input, not " + elementTypeName(x.type()));
        }
    };
}

}  // namespace

void registerPoolingKernels(KernelRegistry& r) { r["MaxPool"] = {makeMaxPool}; }

}  // namespace onnxgraph
