// How the packed forms of weights are written into prepared copies and read
// back, and the fingerprint that binds copies to this build's packing.
#include "Platform/ONNX/Detail/IntegerProduct.h"
#include "Platform/ONNX/Detail/PackedProduct.h"
#include "Platform/ONNX/Detail/PreparedWeights.h"

#include <cstring>

namespace onnxgraph {

namespace {

template <class T>
std::span<const std::byte> blockOf(const T* values, size_t count) {
    // Views the values in place as raw bytes, count * sizeof(T) long, without copying them; the
    // span is only valid while the values live.
    return {reinterpret_cast<const std::byte*>(values), count * sizeof(T)};
}

// Ceiling division for positive values, e.g. (10, 4) gives (10 + 3) / 4 = 3.
int64_t divideRoundingUp(int64_t value, int64_t by) { return (value + by - 1) / by; }

}  // namespace

PreparedImage QuantizedMatrix::preparedImage() const {
    PreparedImage image;
    // Ten numbers in a fixed order that fromPrepared reads back by index; the last records whether
    // zero points exist, which decides whether a fourth block follows.
    image.numbers = {rows_,   columns_, blocks_,     blockDepth_, groups_,
                     stride_, offset_,  transposed_, fourBit_,    zeroPoints_ != nullptr};
    image.blocks = {blockOf(codes_, codeBytes()), blockOf(scales_, blockValues()), blockOf(codeSums_, blockValues())};
    if (zeroPoints_) image.blocks.push_back(blockOf(zeroPoints_, blockValues()));
    return image;
}

std::shared_ptr<const QuantizedMatrix> QuantizedMatrix::fromPrepared(const PreparedView& view) {
    const std::vector<int64_t>& v = view.numbers;
    // Only the ten-number layout written by preparedImage is accepted; any other count means
    // another layout, and the copy is refused rather than misread.
    if (v.size() != 10) return nullptr;
    auto m = std::make_shared<QuantizedMatrix>();
    m->rows_ = v[0];
    m->columns_ = v[1];
    m->blocks_ = v[2];
    m->blockDepth_ = v[3];
    m->groups_ = v[4];
    m->stride_ = v[5];
    // The transposed, four-bit and zero-point flags must each be exactly 0 or 1.
    const bool flags = (v[7] == 0 || v[7] == 1) && (v[8] == 0 || v[8] == 1) && (v[9] == 0 || v[9] == 1);
    // What pack would have made of a matrix of these sizes, and no other.
    if (!flags || m->rows_ < 1 || m->rows_ > 65536 || m->columns_ < 1 || m->columns_ > (int64_t(1) << 31) ||
        m->blockDepth_ < 1 || m->blockDepth_ > m->rows_ || m->blocks_ != divideRoundingUp(m->rows_, m->blockDepth_) ||
        (m->blocks_ > 1 && m->blockDepth_ % groupDepth != 0) || m->groups_ != divideRoundingUp(m->rows_, groupDepth) ||
        m->stride_ != divideRoundingUp(m->columns_, panelWidth) * panelWidth ||
        (v[6] != 0 && v[6] != 128 && v[6] != -8))
        return nullptr;
    // The offset was checked above to be 0, 128 or -8, so the narrowing to int32 cannot lose
    // anything.
    m->offset_ = static_cast<int32_t>(v[6]);
    m->transposed_ = v[7] != 0;
    m->fourBit_ = v[8] != 0;
    // Byte size of the scale, sum and zero-point blocks: each holds blockValues() elements of 4
    // bytes (float or int32), matching what preparedImage wrote.
    const size_t values = m->blockValues() * 4;
    const auto& b = view.blocks;
    if (b.size() != (v[9] ? 4u : 3u) || b[0].size() != m->codeBytes() || b[1].size() != values ||
        b[2].size() != values || (v[9] && b[3].size() != values))
        return nullptr;
    // The matrix points straight into the view's bytes rather than copying them.
    m->codes_ = reinterpret_cast<const int8_t*>(b[0].data());
    m->scales_ = reinterpret_cast<const float*>(b[1].data());
    m->codeSums_ = reinterpret_cast<const int32_t*>(b[2].data());
    m->zeroPoints_ = v[9] ? reinterpret_cast<const int32_t*>(b[3].data()) : nullptr;
    // Holds the view's keeper, the mapping in a load, so the pointers above stay valid for as long
    // as the matrix lives.
    m->keeper_ = view.keeper;
    return m;
}

PreparedImage PackedMatrix::preparedImage() const {
    PreparedImage image;
    // The side is stored as 0 for right and 1 for left; fromPrepared decodes it the same way.
    image.numbers = {side_ == Side::right ? 0 : 1, transposed_, rows_, columns_, panelWidth_,
                     static_cast<int64_t>(bytes_)};
    image.blocks = {blockOf(storage_.get(), bytes_ / sizeof(float))};
    return image;
}

std::shared_ptr<const PackedMatrix> PackedMatrix::fromPrepared(const PreparedView& view) {
    const std::vector<int64_t>& v = view.numbers;
    if (v.size() != 6 || (v[0] != 0 && v[0] != 1) || (v[1] != 0 && v[1] != 1) || v[2] < 0 || v[3] < 0 ||
        v[2] > (int64_t(1) << 31) || v[3] > (int64_t(1) << 31) || view.blocks.size() != 1)
        return nullptr;
    // Any side number other than 0 was checked above to be 1.
    const Side side = v[0] == 0 ? Side::right : Side::left;
    // The panel width this processor's kernel reads, as packing gives it.
    static constexpr float one = 1.0f;
    // Packing a 1x1 matrix once per side gives the panel width this build uses; a copy made with
    // another width is refused at the check below.
    static const int64_t rightWidth = pack(Side::right, &one, 1, 1)->panelWidth();
    static const int64_t leftWidth = pack(Side::left, &one, 1, 1)->panelWidth();
    const int64_t width = side == Side::right ? rightWidth : leftWidth;
    // The dimension cut into panels is the columns on the right side and the rows on the left; the
    // other is the depth.
    const int64_t across = side == Side::right ? v[3] : v[2], depth = side == Side::right ? v[2] : v[3];
    // At least one float, then the 64-byte rounding below: with width 8, 13 across and depth 40, 2
    // * 8 * 40 floats give 2560 bytes, already a multiple of 64.
    const auto bytes =
        static_cast<size_t>(std::max<int64_t>(1, divideRoundingUp(across, width) * width * depth)) * sizeof(float);
    if (v[4] != width || static_cast<uint64_t>(v[5]) != (bytes + 63) / 64 * 64 ||
        view.blocks[0].size() != static_cast<size_t>(v[5]))
        return nullptr;
    auto m = std::make_shared<PackedMatrix>();
    m->side_ = side;
    m->transposed_ = v[1] != 0;
    m->rows_ = v[2];
    m->columns_ = v[3];
    m->panelWidth_ = width;
    m->bytes_ = static_cast<size_t>(v[5]);
    m->storage_ = std::unique_ptr<float[], Free>(
        const_cast<float*>(reinterpret_cast<const float*>(view.blocks[0].data())), Free{0, true});
    m->keeper_ = view.keeper;
    return m;
}

uint64_t PreparedWeights::fingerprint() {
    // Computed once, on the first call, and reused for the life of the process.
    static const uint64_t value = [] {
        // Small matrices of every kind the kernels keep, packed as a load
        // packs them: another layout, panel width or arithmetic of the
        // packing gives another number.
        std::string images = integerInstructionsName(bestIntegerInstructions());
        const auto add = [&](const PreparedImage& image) {
            for (int64_t number : image.numbers) images += std::to_string(number) + ",";
            for (std::span<const std::byte> block : image.blocks)
                images.append(reinterpret_cast<const char*>(block.data()), block.size());
        };
        std::vector<float> values(40 * 13);
        // Values from -14.5 to 13.5, so signs and fractions both reach the packing.
        for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 29) - 14.5f;
        for (const auto side : {PackedMatrix::Side::right, PackedMatrix::Side::left})
            for (const bool transposed : {false, true})
                add(PackedMatrix::pack(side, values.data(), 40, 13, transposed)->preparedImage());
        std::vector<float> scales(13 * 10, 0.5f);
        std::vector<int32_t> zeros(13 * 10);
        for (size_t i = 0; i < zeros.size(); ++i) zeros[i] = static_cast<int32_t>(i % 7);
        for (const auto type : {ElementType::UInt8, ElementType::Int8, ElementType::Int4})
            for (const bool transposed : {false, true}) {
                Tensor codes(type, transposed ? Shape{13, 40} : Shape{40, 13});
                for (int64_t i = 0; i < codes.count(); ++i)
                    codes.data<uint8_t>()[i] = static_cast<uint8_t>(type == ElementType::Int4 ? i % 16 : i * 37);
                for (const int64_t depth : {int64_t(4), int64_t(0)})
                    if (auto packed = QuantizedMatrix::pack(codes, transposed, scales.data(), zeros.data(), depth))
                        add(packed->preparedImage());
            }
        return preparedChecksum({reinterpret_cast<const std::byte*>(images.data()), images.size()});
    }();
    return value;
}

}  // namespace onnxgraph
