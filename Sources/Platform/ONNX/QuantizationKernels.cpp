// Quantizing and dequantizing tensors, and the integer matrix product that
// dynamically quantized graphs use. A form a node cannot run (an element
// type, a scale that does not fit its tensor, a zero or non-finite scale)
// is refused when the graph loads wherever its operands are constants.
#include "Platform/ONNX/Detail/Broadcast.h"
#include "Platform/ONNX/Detail/IntegerProduct.h"
#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/Detail/Quantization.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"
#include "Platform/ONNX/Float16.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace onnxgraph {

bool quantizedRange(ElementType type, int64_t& lowest, int64_t& highest) {
    switch (type) {
        case ElementType::Int8: lowest = -128, highest = 127; return true;
        case ElementType::UInt8: lowest = 0, highest = 255; return true;
        case ElementType::Int16: lowest = -32768, highest = 32767; return true;
        case ElementType::UInt16: lowest = 0, highest = 65535; return true;
        case ElementType::Int4: lowest = -8, highest = 7; return true;
        case ElementType::UInt4: lowest = 0, highest = 15; return true;
        default: return false;
    }
}

// Works out how the scale and zero point map onto a tensor of this shape, in one of three forms.
// The blocked form needs a scale of the same rank whose axis dimension is the block count: shape
// {4,10}, axis 1, block 4 needs scale {4,3}. The whole-tensor form takes a one-value scale of rank
// 0 or 1. The per-axis form takes a rank-1 scale with one value per index of the axis. Any other
// scale, or a zero point shaped unlike the scale, is refused.
QuantizationLayout quantizationLayout(const Shape& shape, const Tensor& scale, const Tensor* zeroPoint, int64_t axis,
                                      int64_t blockSize) {
    if (zeroPoint && zeroPoint->shape() != scale.shape())
        kernelFailure("the zero point's shape " + describeShape(zeroPoint->shape()) + " differs from the scale's " +
                      describeShape(scale.shape()));
    QuantizationLayout layout;
    const auto rank = static_cast<int64_t>(shape.size());
    // Splits the shape around axis a. For {2,3,5} and a = 1 this gives outer 2, extent 3 and inner
    // 5.
    auto around = [&](int64_t a) {
        layout.outer = elementCount(Shape(shape.begin(), shape.begin() + a));
        layout.extent = shape[static_cast<size_t>(a)];
        layout.inner = elementCount(Shape(shape.begin() + a + 1, shape.end()));
    };
    if (blockSize < 0) kernelFailure("block_size must not be negative");
    if (blockSize > 0) {
        if (rank == 0 || static_cast<int64_t>(scale.rank()) != rank)
            kernelFailure("a blocked scale needs the rank of its tensor: scale " + describeShape(scale.shape()) +
                          " for " + describeShape(shape));
        const int64_t a = normalizeAxis(axis, rank);
        around(a);
        for (int64_t d = 0; d < rank; ++d) {
            const int64_t want =
                d == a ? (shape[static_cast<size_t>(d)] + blockSize - 1) / blockSize : shape[static_cast<size_t>(d)];
            if (scale.dim(static_cast<size_t>(d)) != want)
                kernelFailure("the blocked scale " + describeShape(scale.shape()) + " does not fit " +
                              describeShape(shape) + " in blocks of " + std::to_string(blockSize) + " along axis " +
                              std::to_string(a));
        }
        layout.blockSize = blockSize;
        // The scale holds scale.dim(a) × inner values per outer index. For {4,10} in blocks of 4
        // along axis 1, that is 3 × 1 = 3.
        layout.outerStride = scale.dim(static_cast<size_t>(a)) * layout.inner;
        layout.axisStride = layout.inner;
        layout.innerStride = 1;
        return layout;
    }
    // A single scale covers every element, so the whole tensor is laid out as one outer run.
    if (scale.count() == 1 && scale.rank() <= 1) {
        layout.outer = elementCount(shape);
        return layout;
    }
    // A scalar tensor cannot take one scale per axis index, and a rank-2 or higher scale is
    // accepted only in the blocked form.
    if (scale.rank() != 1 || rank == 0)
        kernelFailure("the scale " + describeShape(scale.shape()) +
                      " is neither one value nor one per index of an axis of " + describeShape(shape));
    const int64_t a = normalizeAxis(axis, rank);
    around(a);
    if (scale.dim(0) != layout.extent)
        kernelFailure("the scale has " + std::to_string(scale.dim(0)) + " values for axis " + std::to_string(a) +
                      " of " + describeShape(shape));
    layout.axisStride = 1;
    return layout;
}

void dequantize(const Tensor& codes, const QuantizationLayout& layout, const float* scales, const Tensor* zeroPoint,
                float* out) {
    for (int64_t o = 0, index = 0; o < layout.outer; ++o)
        for (int64_t a = 0; a < layout.extent; ++a)
            for (int64_t i = 0; i < layout.inner; ++i, ++index) {
                const int64_t s = layout.scaleIndex(o, a, i);
                const int64_t zero = zeroPoint ? zeroPoint->integerAt(s) : 0;
                out[index] = static_cast<float>(codes.integerAt(index) - zero) * scales[s];
            }
}

// Outputs 1 and 2 are optional, so each is written only when the graph consumes it: a float32
// scalar scale and a uint8 scalar zero point.
void storeDynamicQuantization(KernelContext& c, float scale, int32_t zero) {
    if (c.wantsOutput(1)) {
        Tensor& s = c.output(1);
        s.resize(ElementType::Float32, {});
        *s.data<float>() = scale;
    }
    if (c.wantsOutput(2)) {
        Tensor& z = c.output(2);
        z.resize(ElementType::UInt8, {});
        *z.data<uint8_t>() = static_cast<uint8_t>(zero);
    }
}

// Quantizing divides by each scale, so a zero, infinite or NaN scale would give non-finite codes.
// numberAt lets this check read any scale type.
void requireUsableScales(const Tensor& scale) {
    for (int64_t i = 0; i < scale.count(); ++i) {
        const double value = scale.numberAt(i);
        if (!std::isfinite(value) || value == 0.0)
            kernelFailure("scale " + std::to_string(i) + " is " + std::to_string(value) +
                          "; a scale must be finite and not zero");
    }
}

namespace {

bool isScaleType(ElementType type) {
    return type == ElementType::Float32 || type == ElementType::Float16 || type == ElementType::BFloat16;
}

// Checks what a quantizing or dequantizing node can check before it runs:
// its constant operands. Errors name the node.
void checkConstantOperands(const NodeInfo& info,
                           const std::function<void(const Tensor*, const Tensor&, const Tensor*)>& check) {
    // Without a constant scale nothing can be checked at load. Input 0 is null when it is not
    // constant, and the check then skips whatever depends on it.
    const Tensor* scale = info.constantInput(1);
    if (!scale) return;
    // A zero point computed at run time is checked then.
    const Tensor* zeroPoint = info.hasInput(2) ? info.constantInput(2) : nullptr;
    // Both library exceptions and graph errors become a failure that names this node.
    try {
        check(info.constantInput(0), *scale, zeroPoint);
    } catch (const GraphError& error) {
        info.fail(error.what());
    } catch (const std::exception& error) {
        info.fail(error.what());
    }
}

// axis defaults to 1. A blockSize of 0 means the scale is not blocked.
struct QuantizeForm {
    int64_t axis = 1;
    int64_t blockSize = 0;
    ElementType declaredOutput = ElementType::Undefined;  // output_dtype, when given
};

QuantizeForm quantizeForm(const NodeInfo& info) {
    QuantizeForm form;
    form.axis = info.attributes.integer("axis", 1);
    form.blockSize = info.attributes.integer("block_size", 0);
    if (form.blockSize < 0) info.fail("block_size must not be negative");
    // An output_dtype of 0 means the attribute was not given, so the output type is left
    // undefined.
    const int64_t dtype = info.attributes.integer("output_dtype", 0);
    if (dtype != 0) {
        form.declaredOutput = static_cast<ElementType>(dtype);
        int64_t lowest = 0, highest = 0;
        if (!quantizedRange(form.declaredOutput, lowest, highest))
            info.fail("quantizing to " + elementTypeName(form.declaredOutput) + " is not supported");
    }
    return form;
}

// Dequantizing: y = (x - zero point) * scale, in the scale's type.
void checkDequantizeOperands(const Tensor* x, const Tensor& scale, const Tensor* zeroPoint, const QuantizeForm& form) {
    // Called at load with the constant operands, where x may be null, and again at run time with
    // every operand.
    if (!isScaleType(scale.type()))
        kernelFailure("the scale must be a float type, not " + elementTypeName(scale.type()));
    requireUsableScales(scale);
    if (x) {
        int64_t lowest = 0, highest = 0;
        if (!quantizedRange(x->type(), lowest, highest) && x->type() != ElementType::Int32)
            kernelFailure("dequantizing " + elementTypeName(x->type()) + " is not supported");
        if (zeroPoint && zeroPoint->type() != x->type())
            kernelFailure("the zero point is " + elementTypeName(zeroPoint->type()) + " but the input is " +
                          elementTypeName(x->type()));
        // An int32 input accepts a zero point tensor only if all of its values are 0.
        if (x->type() == ElementType::Int32 && zeroPoint)
            for (int64_t i = 0; i < zeroPoint->count(); ++i)
                if (zeroPoint->integerAt(i) != 0) kernelFailure("an int32 input takes no zero point but 0");
        // Called only for its checks on shapes; the layout it returns is dropped.
        quantizationLayout(x->shape(), scale, zeroPoint, form.axis, form.blockSize);
    }
}

KernelFunction makeDequantizeLinear(const NodeInfo& info) {
    const QuantizeForm form = quantizeForm(info);
    checkConstantOperands(info, [&](const Tensor* x, const Tensor& scale, const Tensor* zeroPoint) {
        checkDequantizeOperands(x, scale, zeroPoint, form);
    });
    // The checks run again here because operands that were not constant reach the kernel only now.
    return [form](KernelContext& c) {
        const Tensor& x = c.input(0);
        const Tensor& scale = c.input(1);
        const Tensor* zeroPoint = c.hasInput(2) ? &c.input(2) : nullptr;
        checkDequantizeOperands(&x, scale, zeroPoint, form);
        const QuantizationLayout layout = quantizationLayout(x.shape(), scale, zeroPoint, form.axis, form.blockSize);
        Tensor wideScale;
        const float* scales = asFloat(scale, wideScale);
        Tensor& out = c.output(0);
        Tensor wide;
        float* y = nullptr;
        // A float32 scale lets the kernel dequantize straight into the output. Other scale types
        // go through a float32 scratch tensor and are then converted, so the output type always
        // matches the scale type.
        if (scale.type() == ElementType::Float32) {
            out.resize(ElementType::Float32, x.shape());
            y = out.data<float>();
        } else {
            wide.resize(ElementType::Float32, x.shape());
            y = wide.data<float>();
        }
        dequantize(x, layout, scales, zeroPoint, y);
        if (scale.type() != ElementType::Float32) {
            out.resize(scale.type(), x.shape());
            convertElements(y, ElementType::Float32, out.raw(), scale.type(), x.count());
        }
    };
}

// A zero point's type decides the output type. Otherwise output_dtype decides it, and without
// either the output is UInt8.
ElementType quantizedOutputType(const Tensor* zeroPoint, const QuantizeForm& form) {
    if (zeroPoint) return zeroPoint->type();
    return form.declaredOutput == ElementType::Undefined ? ElementType::UInt8 : form.declaredOutput;
}

void checkQuantizeOperands(const Tensor* x, const Tensor& scale, const Tensor* zeroPoint, const QuantizeForm& form) {
    if (!isScaleType(scale.type()))
        kernelFailure("the scale must be a float type, not " + elementTypeName(scale.type()));
    requireUsableScales(scale);
    const ElementType output = quantizedOutputType(zeroPoint, form);
    int64_t lowest = 0, highest = 0;
    if (!quantizedRange(output, lowest, highest))
        kernelFailure("quantizing to " + elementTypeName(output) + " is not supported");
    // When both output_dtype and a zero point are present, they must name the same type.
    if (zeroPoint && form.declaredOutput != ElementType::Undefined && form.declaredOutput != zeroPoint->type())
        kernelFailure("output_dtype differs from the zero point's type");
    if (x) {
        // The input may be any float scale type or int32, because asFloat reads it as float before
        // dividing.
        if (!isScaleType(x->type()) && x->type() != ElementType::Int32)
            kernelFailure("quantizing " + elementTypeName(x->type()) + " is not supported");
        quantizationLayout(x->shape(), scale, zeroPoint, form.axis, form.blockSize);
    }
}

KernelFunction makeQuantizeLinear(const NodeInfo& info) {
    const QuantizeForm form = quantizeForm(info);
    checkConstantOperands(info, [&](const Tensor* x, const Tensor& scale, const Tensor* zeroPoint) {
        checkQuantizeOperands(x, scale, zeroPoint, form);
    });
    return [form](KernelContext& c) {
        const Tensor& x = c.input(0);
        const Tensor& scale = c.input(1);
        const Tensor* zeroPoint = c.hasInput(2) ? &c.input(2) : nullptr;
        checkQuantizeOperands(&x, scale, zeroPoint, form);
        const QuantizationLayout layout = quantizationLayout(x.shape(), scale, zeroPoint, form.axis, form.blockSize);
        const ElementType type = quantizedOutputType(zeroPoint, form);
        int64_t lowest = 0, highest = 0;
        // The result can be ignored: checkQuantizeOperands has already refused any type without a
        // range.
        quantizedRange(type, lowest, highest);
        // These give asFloat storage for a converted copy when an operand is not already float32.
        Tensor wideX, wideScale;
        const float* values = asFloat(x, wideX);
        const float* scales = asFloat(scale, wideScale);
        Tensor& out = c.output(0);
        out.resize(type, x.shape());
        auto store = [&](auto* y) {
            using T = std::remove_pointer_t<decltype(y)>;
            for (int64_t o = 0, index = 0; o < layout.outer; ++o)
                for (int64_t a = 0; a < layout.extent; ++a)
                    for (int64_t i = 0; i < layout.inner; ++i, ++index) {
                        const int64_t s = layout.scaleIndex(o, a, i);
                        const int64_t zero = zeroPoint ? zeroPoint->integerAt(s) : 0;
                        // The divisor is never zero because requireUsableScales has run. An input
                        // of 1.0 with a scale of 0.5 gives 2.0 before the zero point and the
                        // bounds are applied.
                        y[index] = static_cast<T>(roundAndSaturate(values[index] / scales[s], zero, lowest, highest));
                    }
        };
        // Int4 and UInt4 codes use the 8-bit stores. The default case is reached only by UInt16,
        // the one remaining type that quantizedRange accepts.
        switch (type) {
            case ElementType::Int8:
            case ElementType::Int4: store(out.data<int8_t>()); break;
            case ElementType::UInt8:
            case ElementType::UInt4: store(out.data<uint8_t>()); break;
            case ElementType::Int16: store(out.data<int16_t>()); break;
            default: store(out.data<uint16_t>()); break;
        }
    };
}

// uint8 codes for a float tensor over its whole range (widened to include 0):
// scale (max - min) / 255, the zero point where 0 falls.
void dynamicQuantizeLinear(KernelContext& c) {
    const Tensor& x = c.input(0);
    if (x.type() != ElementType::Float32)
        kernelFailure("DynamicQuantizeLinear needs float32, not " + elementTypeName(x.type()));
    float lowest = 0.0f, highest = 0.0f, scale = 1.0f;
    int32_t zero = 0;
    // Large tensors: the ranges of blocks found over threads, then joined
    // (the same extremes as one scan, NaN skipped alike).
    constexpr int64_t rangeBlock = int64_t(1) << 16;
    // Blocks of 65536 elements each. For example, 200000 elements make 4 blocks, the last holding
    // 3392. An empty tensor gives 0 blocks and takes the single-scan branch.
    const int64_t blocks = (x.count() + rangeBlock - 1) / rangeBlock;
    if (blocks <= 1) {
        rangeWithZero(x.data<float>(), x.count(), lowest, highest);
    } else {
        std::vector<float> lows(static_cast<size_t>(blocks)), highs(static_cast<size_t>(blocks));
        // Each block writes only its own lows and highs slot, so the threads share no results
        // until the join that follows.
        parallelRange(blocks, 1, [&](int64_t first, int64_t last) {
            for (int64_t b = first; b < last; ++b)
                rangeWithZero(x.data<float>() + b * rangeBlock, std::min(rangeBlock, x.count() - b * rangeBlock),
                              lows[static_cast<size_t>(b)], highs[static_cast<size_t>(b)]);
        });
        lowest = *std::min_element(lows.begin(), lows.end());
        highest = *std::max_element(highs.begin(), highs.end());
    }
    byteQuantization(lowest, highest, scale, zero);
    Tensor& y = c.output(0);
    y.resize(ElementType::UInt8, x.shape());
    const float* values = x.data<float>();
    uint8_t* codes = y.data<uint8_t>();
    // Each chunk quantizes the range [first, last) into the same positions of the output, so
    // chunks never overlap.
    parallelRange(x.count(), int64_t(1) << 15, [&](int64_t first, int64_t last) {
        quantizeToBytes(values + first, last - first, scale, zero, codes + first);
    });
    storeDynamicQuantization(c, scale, zero);
}

bool isByteCode(ElementType type) { return type == ElementType::UInt8 || type == ElementType::Int8; }

// The zero point of each row of A (a scalar or one per row) or of each
// column of B (a scalar or one per column); empty vector means all zero.
std::vector<int32_t> zeroPoints(KernelContext& c, size_t index, const Tensor& operand, int64_t count,
                                const char* what) {
    if (!c.hasInput(index)) return std::vector<int32_t>(static_cast<size_t>(count), 0);
    const Tensor& zero = c.input(index);
    if (zero.type() != operand.type())
        kernelFailure(std::string(what) + " zero point is " + elementTypeName(zero.type()) + " but its operand is " +
                      elementTypeName(operand.type()));
    if (zero.count() != 1 && !(zero.rank() == 1 && zero.count() == count))
        kernelFailure(std::string(what) + " zero point " + describeShape(zero.shape()) +
                      " is neither one value nor one per " + (index == 2 ? "row" : "column"));
    std::vector<int32_t> values(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        values[static_cast<size_t>(i)] = static_cast<int32_t>(zero.integerAt(zero.count() == 1 ? 0 : i));
    return values;
}

// (A - a zero point) * (B - b zero point) in 32 bits (wrapping, as the
// operator allows), batches broadcast as MatMul does.
void matMulInteger(KernelContext& c) {
    const Tensor& a = c.input(0);
    const Tensor& b = c.input(1);
    if (!isByteCode(a.type()) || !isByteCode(b.type()))
        kernelFailure("MatMulInteger needs 8-bit operands, not " + elementTypeName(a.type()) + " and " +
                      elementTypeName(b.type()));
    const ProductShapes shapes = productShapes(a.shape(), b.shape(), "MatMulInteger");
    const int64_t m = shapes.m, k = shapes.k, n = shapes.n;
    const Shape &batch = shapes.batch, &outShape = shapes.output;
    const std::vector<int32_t> rowZero = zeroPoints(c, 2, a, m, "A's");
    const std::vector<int32_t> columnZero = zeroPoints(c, 3, b, n, "B's");
    Tensor& out = c.output(0);
    out.resize(ElementType::Int32, outShape);
    if (out.count() == 0) return;
    // The batch offsets built from these strides count whole matrices, so they are scaled below by
    // m × k for A and k × n for B.
    const std::array<Shape, 2> strides{broadcastStrides(shapes.aBatch, batch), broadcastStrides(shapes.bBatch, batch)};
    const int64_t batches = elementCount(batch);
    auto* y = out.data<int32_t>();
    // B less its zero points, widened once.
    std::vector<int32_t> wideB(static_cast<size_t>(b.count()));
    // B's last dimension is its columns, so a flat index modulo n gives the column. With n = 3,
    // element 7 is in column 1.
    for (int64_t i = 0; i < b.count(); ++i)
        wideB[static_cast<size_t>(i)] = static_cast<int32_t>(b.integerAt(i)) - columnZero[static_cast<size_t>(i % n)];
    // Each task is one output row of one batch. The grain aims at about 65536 multiply-adds per
    // chunk: with n × k = 1024, that is 64 rows.
    parallelRange(batches * m, std::max<int64_t>(1, (int64_t(1) << 16) / std::max<int64_t>(n * k, 1)),
                  [&](int64_t first, int64_t last) {
                      std::vector<uint32_t> sums(static_cast<size_t>(n));
                      for (int64_t row = first; row < last; ++row) {
                          // row counts batches major, so with m = 4 row 9 is row 1 of batch 2.
                          const int64_t index = row / m, i = row % m;
                          int64_t offA = 0, offB = 0, rest = index;
                          // Peels the batch index from its last dimension first, so each
                          // dimension's coordinate meets its own stride for A and for B.
                          for (size_t d = batch.size(); d-- > 0;) {
                              const int64_t id = rest % batch[d];
                              rest /= batch[d];
                              offA += id * strides[0][d];
                              offB += id * strides[1][d];
                          }
                          std::fill(sums.begin(), sums.end(), 0u);
                          for (int64_t p = 0; p < k; ++p) {
                              // The products are summed in unsigned 32-bit arithmetic, so overflow
                              // wraps with defined behaviour. The final cast back to int32 yields
                              // the wrapped signed sum.
                              const auto left =
                                  static_cast<uint32_t>(static_cast<int32_t>(a.integerAt(offA * m * k + i * k + p)) -
                                                        rowZero[static_cast<size_t>(i)]);
                              const int32_t* right = wideB.data() + offB * k * n + p * n;
                              for (int64_t j = 0; j < n; ++j)
                                  sums[static_cast<size_t>(j)] += left * static_cast<uint32_t>(right[j]);
                          }
                          for (int64_t j = 0; j < n; ++j)
                              y[row * n + j] = static_cast<int32_t>(sums[static_cast<size_t>(j)]);
                      }
                  });
}

// Zero points of a constant integer matrix's columns (scalar or one per
// column); false when the zero point is not a constant of that form.
bool constantColumnZeros(const NodeInfo& info, size_t index, const Tensor& codes, int64_t columns,
                         std::vector<int32_t>& zeros) {
    zeros.assign(static_cast<size_t>(columns), 0);
    if (!info.hasInput(index)) return true;
    const Tensor* zero = info.constantInput(index);
    if (!zero || zero->type() != codes.type() ||
        (zero->count() != 1 && !(zero->rank() == 1 && zero->count() == columns)))
        return false;
    for (int64_t j = 0; j < columns; ++j)
        zeros[static_cast<size_t>(j)] = static_cast<int32_t>(zero->integerAt(zero->count() == 1 ? 0 : j));
    return true;
}

// Per-row zero points of A: one value, or one per row of its matrices.
std::vector<int32_t> rowZeros(KernelContext& c, const Tensor& a, int64_t rows, int64_t m) {
    const std::vector<int32_t> perRow = zeroPoints(c, 2, a, m, "A's");
    std::vector<int32_t> zeros(static_cast<size_t>(rows));
    for (int64_t r = 0; r < rows; ++r) zeros[static_cast<size_t>(r)] = perRow[static_cast<size_t>(r % m)];
    return zeros;
}

// Against a constant B, packed at load for the 8-bit kernel, which gives the
// same exact sums.
KernelFunction makeMatMulInteger(const NodeInfo& info) {
    const Tensor* b = info.constantInput(1);
    std::vector<int32_t> zeros;
    // Packing needs a constant rank-2 8-bit B and, if a zero point is given, a constant one that
    // fits. Anything else runs the generic kernel.
    if (!b || b->rank() != 2 || !isByteCode(b->type()) || !constantColumnZeros(info, 3, *b, b->dim(1), zeros))
        return matMulInteger;
    // With every scale set to 1, the packed kernel yields the raw integer sums rather than scaled
    // values.
    const std::vector<float> scales(zeros.size(), 1.0f);
    auto weights = info.keptForm<QuantizedMatrix>(
        info.hasInput(3) ? std::vector<size_t>{1, 3} : std::vector<size_t>{1}, "8-bit integer panels",
        [&] { return QuantizedMatrix::pack(*b, false, scales.data(), zeros.data(), 0); });
    // keptForm may give no packed matrix, and then the generic kernel still works from the
    // constant B.
    if (!weights) return matMulInteger;
    info.takeOverConstant(1);
    return [weights](KernelContext& c) {
        const Tensor& a = c.input(0);
        const int64_t k = weights->rows(), n = weights->columns();
        // This path does not broadcast batches. Every leading dimension of A is folded into rows,
        // and the output copies A's shape with its last dimension set to n.
        if (!isByteCode(a.type()) || a.rank() == 0 || a.shape().back() != k)
            kernelFailure("MatMulInteger input A " + describeShape(a.shape()) + " (" + elementTypeName(a.type()) +
                          ") does not fit B of " + std::to_string(k) + " rows");
        Shape shape = a.shape();
        shape.back() = n;
        Tensor& out = c.output(0);
        out.resize(ElementType::Int32, shape);
        const int64_t rows = a.count() / k;
        if (rows == 0) return;
        // m is the row count of A's matrices, which rowZeros needs in order to repeat per-row zero
        // points across them.
        const int64_t m = a.rank() == 1 ? 1 : a.dim(a.rank() - 2);
        const std::vector<int32_t> zeros = rowZeros(c, a, rows, m);
        // One buffer per thread is reused across calls of this kernel.
        thread_local QuantizedRowsBuffer buffer;
        IntegerProductOutput target;
        target.integers = out.data<int32_t>();
        target.rowStride = n;
        integerProduct(integerRows(rows, k, a.raw(), k, 1, a.type(), zeros.data(), *weights, buffer), *weights, target);
    };
}

}  // namespace

// Maps each operator name to its factory. DynamicQuantizeLinear has nothing to prepare at load.
void registerQuantizationKernels(KernelRegistry& r) {
    r["QuantizeLinear"] = {makeQuantizeLinear};
    r["DequantizeLinear"] = {makeDequantizeLinear};
    r["DynamicQuantizeLinear"] = {[](const NodeInfo&) -> KernelFunction { return dynamicQuantizeLinear; }};
    r["MatMulInteger"] = {makeMatMulInteger};
}

}  // namespace onnxgraph
