/*
 * Prepares constant quantized weight matrices once, at graph load, for the matrix-product kernels.
 * The weights become either 8-bit panels carrying a scale and zero point per block of rows and
 * column, for the integer kernel, or float panels dequantized once. Both functions accept rank-2
 * codes, or rank-3 codes whose last dimension is 1 treated as a matrix, and return nothing when an
 * operand is not constant or its form does not fit, so callers keep their general path. The packed
 * forms come from keptForm under the input indices and a text naming the form, and
 * takeOverConstant is then called for the inputs the packed form stands in for.
 */
#include "Platform/ONNX/Detail/QuantizedWeights.h"

#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/Detail/Quantization.h"

#include <vector>

namespace onnxgraph {

// Returns either the 8-bit matrix, the float panels, or neither. transposed means the codes are
// stored as n rows of k. A zero point that is present but not constant makes preparation
// impossible.
DequantizedWeights prepareDequantizedWeights(const NodeInfo& info, size_t codesIndex, size_t scaleIndex,
                                             size_t zeroIndex, int64_t axis, int64_t blockSize, bool transposed) {
    const Tensor* stored = info.constantInput(codesIndex);
    const Tensor* scale = info.constantInput(scaleIndex);
    const Tensor* zeroPoint = info.hasInput(zeroIndex) ? info.constantInput(zeroIndex) : nullptr;
    if (!stored || !scale || (info.hasInput(zeroIndex) && !zeroPoint)) return {};
    Tensor codes = *stored;
    if (codes.rank() == 3 && codes.dim(2) == 1) codes = codes.reshaped({codes.dim(0), codes.dim(1)});
    if (codes.rank() != 2) return {};
    int64_t normalized = 0;
    QuantizationLayout layout, storedLayout;
    try {
        int64_t lowest = 0, highest = 0;
        if (!quantizedRange(codes.type(), lowest, highest))
            kernelFailure("dequantizing " + elementTypeName(codes.type()) + " weights is not supported");
        if (scale->type() != ElementType::Float32)
            kernelFailure("the weights' scale must be float32, not " + elementTypeName(scale->type()));
        if (zeroPoint && zeroPoint->type() != codes.type())
            kernelFailure("the zero point is " + elementTypeName(zeroPoint->type()) + " but the weights are " +
                          elementTypeName(codes.type()));
        requireUsableScales(*scale);
        // Checked against the codes as stored; the layout is then taken on
        // the matrix (a dropped trailing dimension of 1 changes no index).
        storedLayout = quantizationLayout(stored->shape(), *scale, zeroPoint, axis, blockSize);
        // A whole-tensor layout has no axis, so 0 is used. The matrix layout is taken only for
        // axis 0 or 1, because an axis of 2 lies along the dropped dimension.
        normalized = storedLayout.wholeTensor() ? 0 : normalizeAxis(axis, static_cast<int64_t>(stored->rank()));
        if (normalized <= 1) {
            const Tensor matrixScale = scale->rank() == 3 ? scale->reshaped({scale->dim(0), scale->dim(1)}) : *scale;
            layout = quantizationLayout(codes.shape(), matrixScale, nullptr, normalized, blockSize);
        }
    } catch (const GraphError& error) {
        info.fail(error.what());
    }
    // k is the shared dimension and n the output columns, whichever way the codes are stored.
    const int64_t k = transposed ? codes.dim(1) : codes.dim(0), n = transposed ? codes.dim(0) : codes.dim(1);
    const float* scales = scale->data<float>();
    // What another graph's kept form must have been made from and how.
    const auto withZeroPoint = zeroPoint ? std::vector<size_t>{codesIndex, scaleIndex, zeroIndex}
                                         : std::vector<size_t>{codesIndex, scaleIndex};
    const auto formOf = [&](const char* kind) {
        return std::string(kind) + ", axis " + std::to_string(axis) + ", block " + std::to_string(blockSize) +
               (transposed ? ", transposed" : "");
    };
    // The scale of the stored element (r, c).
    const auto scaleOf = [&](int64_t r, int64_t c) {
        // Axis 0 makes the row the extent coordinate and the column the inner one. Axis 1 makes
        // the row the outer coordinate and the column the extent.
        return normalized == 0 ? layout.scaleIndex(0, r, c) : layout.scaleIndex(r, c, 0);
    };
    // Scales and zero points per block of rows and column, when the layout
    // is one the 8-bit kernel takes: one for all, one per column, or blocks
    // running down the shared dimension.
    const int64_t sharedAxis = transposed ? 1 : 0;
    int64_t blockDepth = 0;
    // The 8-bit kernel takes a single scale across the shared dimension (a whole-tensor scale, or
    // one per output column) or blocks along it. Per-index scales on the shared axis, or blocks
    // along the output axis, leave blockDepth at 0 and go to float panels.
    if (normalized > 1)
        blockDepth = 0;  // along the dropped dimension: only the float form
    else if (layout.wholeTensor() || (blockSize == 0 && normalized != sharedAxis))
        blockDepth = k;
    else if (blockSize > 0 && normalized == sharedAxis)
        blockDepth = blockSize;
    if (blockDepth > 0) {
        // With k = 64 and blocks of 16, each column gets 4 scales.
        const int64_t blocks = (k + blockDepth - 1) / blockDepth;
        std::vector<float> blockScales(static_cast<size_t>(blocks * n));
        std::vector<int32_t> blockZeros(static_cast<size_t>(blocks * n));
        for (int64_t b = 0; b < blocks; ++b)
            for (int64_t j = 0; j < n; ++j) {
                // Each block reads the scale of its first shared row, since every row in a block
                // shares one. With blocks of 16, block 2 reads row 32.
                const int64_t p = b * blockDepth;
                const int64_t s = transposed ? scaleOf(j, p) : scaleOf(p, j);
                blockScales[static_cast<size_t>(b * n + j)] = scales[s];
                blockZeros[static_cast<size_t>(b * n + j)] =
                    zeroPoint ? static_cast<int32_t>(zeroPoint->integerAt(s)) : 0;
            }
        if (auto quantized = info.keptForm<QuantizedMatrix>(withZeroPoint, formOf("8-bit blocks"), [&] {
                return QuantizedMatrix::pack(codes, transposed, blockScales.data(), blockZeros.data(), blockDepth);
            })) {
            info.takeOverConstant(codesIndex);
            info.takeOverConstant(scaleIndex);  // blocked scales are as many as an eighth of the codes
            if (zeroPoint) info.takeOverConstant(zeroIndex);
            return {quantized, nullptr};
        }
    }
    // Dequantized once into the float kernel's panels.
    auto packed = info.keptForm<PackedMatrix>(withZeroPoint, formOf("dequantized float panels"), [&] {
        // The codes as a matrix keep the element order of the stored tensor, so storedLayout still
        // gives each element's scale.
        Tensor values(ElementType::Float32, codes.shape());
        float* out = values.data<float>();
        dequantize(codes, storedLayout, scales, zeroPoint, out);
        return PackedMatrix::pack(PackedMatrix::Side::right, out, k, n, transposed);
    });
    info.takeOverConstant(codesIndex);
    return {nullptr, packed};
}

// Builds 8-bit panels only for int8 or uint8 codes with a float32 scale and a zero point of the
// codes' type. Each holds one value or n values, and a single value is repeated for every column.
// Only element counts are checked, not shapes. The block depth of 0 passed to pack gives one scale
// per column over all k rows. Any other form returns null.
std::shared_ptr<const QuantizedMatrix> prepareIntegerWeights(const NodeInfo& info, size_t codesIndex, size_t scaleIndex,
                                                             size_t zeroIndex, bool transposed) {
    const Tensor* stored = info.constantInput(codesIndex);
    const Tensor* scale = info.constantInput(scaleIndex);
    const Tensor* zeroPoint = info.hasInput(zeroIndex) ? info.constantInput(zeroIndex) : nullptr;
    if (!stored || !scale || (info.hasInput(zeroIndex) && !zeroPoint)) return nullptr;
    Tensor codes = *stored;
    if (codes.rank() == 3 && codes.dim(2) == 1) codes = codes.reshaped({codes.dim(0), codes.dim(1)});
    if (codes.rank() != 2 || (codes.type() != ElementType::Int8 && codes.type() != ElementType::UInt8)) return nullptr;
    const int64_t n = transposed ? codes.dim(0) : codes.dim(1);
    const auto perColumn = [n](const Tensor& t) { return t.count() == 1 || t.count() == n; };
    if (scale->type() != ElementType::Float32 || !perColumn(*scale)) return nullptr;
    if (zeroPoint && (zeroPoint->type() != codes.type() || !perColumn(*zeroPoint))) return nullptr;
    std::vector<float> scales(static_cast<size_t>(n));
    std::vector<int32_t> zeros(static_cast<size_t>(n), 0);
    for (int64_t j = 0; j < n; ++j) {
        scales[static_cast<size_t>(j)] = scale->data<float>()[scale->count() == 1 ? 0 : j];
        if (zeroPoint)
            zeros[static_cast<size_t>(j)] = static_cast<int32_t>(zeroPoint->integerAt(zeroPoint->count() == 1 ? 0 : j));
    }
    const auto inputs = zeroPoint ? std::vector<size_t>{codesIndex, scaleIndex, zeroIndex}
                                  : std::vector<size_t>{codesIndex, scaleIndex};
    auto quantized = info.keptForm<QuantizedMatrix>(
        inputs, transposed ? "8-bit panels, transposed" : "8-bit panels",
        [&] { return QuantizedMatrix::pack(codes, transposed, scales.data(), zeros.data(), 0); });
    // Only the codes are taken over; the caller keeps access to the scale and zero point tensors.
    if (quantized) info.takeOverConstant(codesIndex);
    return quantized;
}

}  // namespace onnxgraph
