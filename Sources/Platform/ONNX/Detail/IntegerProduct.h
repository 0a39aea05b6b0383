#pragma once

// Products against weights held as 8-bit codes: the activations are
// quantized per row to unsigned 8-bit codes, multiplied with the weights'
// signed codes into exact 32-bit sums, and each finished tile is turned back
// into floats (scales, zero points, then the bias and activation of the
// ProductEpilogue) while it is in cache. The weights are packed once, at
// load: panels of 32 columns, four steps of the shared dimension per column
// side by side, the layout the processor's 8-bit dot-product instructions
// read (4-bit codes stay 4-bit: the two halves of a panel's step share its
// bytes, low and high nibble). Which instructions run is chosen at run time
// from what the processor offers; every choice gives the same sums.

#include "Platform/ONNX/Detail/MatrixProduct.h"
#include "Platform/ONNX/Detail/PackedProduct.h"
#include "Platform/ONNX/Tensor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace onnxgraph {

struct PreparedImage;
struct PreparedView;

enum class IntegerInstructions { baseline, avx2, avx512, avxVnni, avx512Vnni, amx };

// The processor's choices, from the plainest to the best.
std::vector<IntegerInstructions> availableIntegerInstructions();
IntegerInstructions bestIntegerInstructions();
std::string integerInstructionsName(IntegerInstructions instructions);

// A k x n matrix of integer codes with, per column, a scale and a zero point
// for each block of `blockDepth` rows (one block when blockDepth >= k).
class QuantizedMatrix {
public:
    static constexpr int64_t panelWidth = 32;
    static constexpr int64_t groupDepth = 4;

    // Codes are Int8, UInt8, Int4 or UInt4 (one a byte in memory), k x n, or
    // n x k with `transposed`. `scales` and `zeroPoints` (null: all zero) hold
    // blocks x n values, blocks = ceil(k / blockDepth). Null when the form
    // cannot be packed (blocks not a multiple of four deep, or a depth whose
    // sums could pass 32 bits).
    static std::shared_ptr<const QuantizedMatrix> pack(const Tensor& codes, bool transposed, const float* scales,
                                                       const int32_t* zeroPoints, int64_t blockDepth);

    int64_t rows() const { return rows_; }
    int64_t columns() const { return columns_; }
    int64_t blocks() const { return blocks_; }
    int64_t blockDepth() const { return blockDepth_; }
    int64_t groups() const { return groups_; }  // steps of groupDepth, rows padded with zeros
    bool fourBit() const { return fourBit_; }
    int64_t groupBytes() const { return fourBit_ ? panelWidth * groupDepth / 2 : panelWidth * groupDepth; }
    size_t bytes() const;

    const int8_t* panel(int64_t index) const { return codes_ + index * groups_ * groupBytes(); }
    // Per block and column: the scale, the zero point on the stored codes'
    // scale (codes are stored shifted into int8), and the sum of the stored
    // codes.
    float scale(int64_t block, int64_t column) const { return blockScales(block)[column]; }
    int32_t zeroPoint(int64_t block, int64_t column) const {
        return (zeroPoints_ ? blockZeroPoints(block)[column] : 0) - offset_;
    }
    int32_t codeSum(int64_t block, int64_t column) const { return blockCodeSums(block)[column]; }
    // The same per block, as rows padded to whole panels: the scales, the
    // zero points as given (null when all are 0) less `offset` each, the sums.
    const float* blockScales(int64_t block) const { return scales_ + block * stride_; }
    const int32_t* blockZeroPoints(int64_t block) const {
        return zeroPoints_ ? zeroPoints_ + block * stride_ : nullptr;
    }
    const int32_t* blockCodeSums(int64_t block) const { return codeSums_ + block * stride_; }
    int32_t offset() const { return offset_; }
    // Writes the dequantized matrix as it was given (k x n, or n x k when
    // packed transposed).
    void dequantize(float* out) const;

    // Kept in prepared copies of a graph's weights (PreparedWeights.h).
    static constexpr uint32_t preparedKind = 1;
    PreparedImage preparedImage() const;
    static std::shared_ptr<const QuantizedMatrix> fromPrepared(const PreparedView& view);

private:
    int32_t storedCode(int64_t row, int64_t column) const;
    size_t codeBytes() const { return static_cast<size_t>(stride_ / panelWidth * groups_ * groupBytes()); }
    size_t blockValues() const { return static_cast<size_t>(blocks_ * stride_); }

    int64_t rows_ = 0, columns_ = 0, blocks_ = 1, blockDepth_ = 0, groups_ = 0;
    int64_t stride_ = 0;  // of the per-block rows: the columns of whole panels
    int32_t offset_ = 0;  // subtracted from every code to store it
    bool transposed_ = false, fourBit_ = false;
    // In memory of its own or in a mapped prepared copy, which `keeper_` holds.
    const int8_t* codes_ = nullptr;
    const float* scales_ = nullptr;
    const int32_t* zeroPoints_ = nullptr;  // as given; null when all are 0
    const int32_t* codeSums_ = nullptr;
    std::shared_ptr<const void> keeper_;
};

// Rows of activations as unsigned 8-bit codes: row r is (code - zero[r]) *
// scale[r], rows padded with zeros to whole groups (and the codes with rows
// to a whole tile of the matrix unit); blockSums[r * blocks + b]
// sums row r's codes over block b of the weights it meets.
struct QuantizedRows {
    int64_t rows = 0, depth = 0, stride = 0, blocks = 1, blockDepth = 0;
    const uint8_t* codes = nullptr;
    const float* scales = nullptr;
    const int32_t* zeros = nullptr;
    const int32_t* blockSums = nullptr;
};

// Working memory for QuantizedRows, kept between runs.
struct QuantizedRowsBuffer {
    std::vector<uint8_t> codes;
    std::vector<float> scales;
    std::vector<int32_t> zeros, blockSums;
    std::vector<float> pieceRanges;  // lowest and highest of each piece of a whole input
    std::vector<float> madeRows;     // rows a first stage made
    QuantizedRows view;
};

// Quantizes `rows` x `depth` floats (element (r, p) at a[r * rowStride + p *
// columnStride]) row by row, as DynamicQuantizeLinear quantizes a tensor:
// over the row's range widened to include 0, scale (max - min) / 255 (1 for
// a row of zeros), zero point round(-min / scale), codes round(x / scale) +
// zero point saturated to [0, 255], halves rounded to even.
const QuantizedRows& quantizeRows(int64_t rows, int64_t depth, const float* a, int64_t rowStride, int64_t columnStride,
                                  const QuantizedMatrix& weights, QuantizedRowsBuffer& buffer);
// The same with one scale and zero point for every row, as
// DynamicQuantizeLinear gives them for the whole tensor (byteQuantization
// over rangeWithZero of all of it).
const QuantizedRows& quantizeRowsTogether(float scale, int32_t zero, int64_t rows, int64_t depth, const float* a,
                                          int64_t rowStride, int64_t columnStride, const QuantizedMatrix& weights,
                                          QuantizedRowsBuffer& buffer);
// Codes already quantized (UInt8 or Int8; element (r, p) at codes[r *
// rowStride + p * columnStride]) with zero point zeros[r]; scales are 1.
const QuantizedRows& integerRows(int64_t rows, int64_t depth, const void* codes, int64_t rowStride,
                                 int64_t columnStride, ElementType type, const int32_t* zeros,
                                 const QuantizedMatrix& weights, QuantizedRowsBuffer& buffer);

// The pieces of that quantization, for DynamicQuantizeLinear: the range of
// `count` floats widened to include 0 (NaN ignored), the scale and zero
// point for it, and the codes.
void rangeWithZero(const float* x, int64_t count, float& lowest, float& highest);
void byteQuantization(float lowest, float highest, float& scale, int32_t& zero);
void quantizeToBytes(const float* x, int64_t count, float scale, int32_t zero, uint8_t* out);

// Where the product goes: floats (element (r, j) at c[r * rowStride + j *
// columnStride]) through the epilogue, or exact 32-bit integers (scales
// ignored, one block only) at the same places of `integers`.
struct IntegerProductOutput {
    float* c = nullptr;
    int32_t* integers = nullptr;
    int64_t rowStride = 0, columnStride = 1;
    ProductEpilogue epilogue;
};

// C = A * W over the run's thread budget.
void integerProduct(const QuantizedRows& a, const QuantizedMatrix& w, const IntegerProductOutput& out,
                    IntegerInstructions instructions = bestIntegerInstructions());

// Rows of floats: element (r, p) at a[r * rowStride + p * columnStride].
struct FloatRows {
    int64_t rows = 0, depth = 0;
    const float* a = nullptr;
    int64_t rowStride = 0, columnStride = 1;
};

// quantizeRows (or, with `shared`, quantizeRowsTogether with that scale and
// zero point) and then integerProduct, as one split loop whose threads
// quantize the rows and then take the product's work without parting in
// between. `rowFactor` multiplies every row's scale: a factor on the product.
void quantizedProduct(const FloatRows& rows, const std::pair<float, int32_t>* shared, float rowFactor,
                      const QuantizedMatrix& w, QuantizedRowsBuffer& buffer, const IntegerProductOutput& out,
                      IntegerInstructions instructions = bestIntegerInstructions());

// The floats that every row's elements are among: all of a tensor.
struct FloatSpan {
    const float* data = nullptr;
    int64_t count = 0;
};

// The same with one scale and zero point for every row, found over the
// range of `whole` (rangeWithZero, then byteQuantization) as DynamicQuantizeLinear
// finds them for a tensor: the range is a first stage of the split loop,
// each thread taking pieces of `whole`, so no thread scans all of it alone.
void quantizedProduct(const FloatRows& rows, const FloatSpan& whole, float rowFactor, const QuantizedMatrix& w,
                      QuantizedRowsBuffer& buffer, const IntegerProductOutput& out,
                      IntegerInstructions instructions = bestIntegerInstructions());

// The same for `rows` x `depth` rows that `source` makes (a layer
// normalisation of another input) as the loop's first stage, into the
// buffer, each thread finding the range of the rows it made; the one scale
// and zero point are over all of them.
void quantizedProduct(int64_t rows, int64_t depth, const RowSource& source, float rowFactor, const QuantizedMatrix& w,
                      QuantizedRowsBuffer& buffer, const IntegerProductOutput& out,
                      IntegerInstructions instructions = bestIntegerInstructions());

}  // namespace onnxgraph
