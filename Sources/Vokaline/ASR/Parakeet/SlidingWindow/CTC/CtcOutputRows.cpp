/*
 * Reads each frame of a CTC output array as a row of floats. `of` checks the element type and
 * shape, and the constructor decides once whether rows can be read in place. `row` then either
 * points into the array's memory or converts the strided row into a reused buffer. Only a pointer
 * to the array is kept, so the array must outlive the reader.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcOutputRows.h"

#include "Platform/CoreML/MLMultiArray.h"

#include <algorithm>

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

CtcOutputRows::CtcOutputRows(const MLMultiArray& array)
    : array_(&array),
      frames_(array.shape()[1]),
      tokens_(array.shape()[2]),
      inPlace_(array.dataType() == MLMultiArrayDataType::Float32 && array.strides()[2] == 1) {
    if (!inPlace_) buffer_.resize(static_cast<size_t>(tokens_));
}

std::optional<CtcOutputRows> CtcOutputRows::of(const MLMultiArray& array) {
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::Float32 && type != MLMultiArrayDataType::Float16 &&
        type != MLMultiArrayDataType::Double)
        return std::nullopt;
    const auto& shape = array.shape();
    if (shape.size() < 3 || shape[2] == 0) return std::nullopt;
    for (size_t d = 0; d < shape.size(); ++d)
        if (d != 1 && shape[d] == 0) return std::nullopt;  // no first batch entry
    return CtcOutputRows(array);
}

const float* CtcOutputRows::row(int64_t frame) {
    // Byte address of the frame's row at index 0 of every other dimension. For example, frame 3
    // with a frame stride of 1025 and 2-byte elements starts 6150 bytes in.
    const auto* base = static_cast<const char*>(array_->dataPointer()) +
                       frame * array_->strides()[1] * static_cast<int64_t>(coreml::byteSize(array_->dataType()));
    if (inPlace_) return reinterpret_cast<const float*>(base);
    const MLMultiArray view(const_cast<char*>(base), {tokens_}, array_->dataType(), {array_->strides()[2]});
    coreml::copyLogicalElements(view, buffer_.data());
    return buffer_.data();
}

}  // namespace vokaline
