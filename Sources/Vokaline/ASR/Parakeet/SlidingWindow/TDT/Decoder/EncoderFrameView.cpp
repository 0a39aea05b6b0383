/*
 * Wraps the encoder output without copying it and copies one time frame of hidden values at a time
 * into a caller's buffer. The constructor requires a 3-D Float32 array with batch 1, finds which
 * of axes 1 and 2 has the expected hidden size, reads both strides, and limits the frame count to
 * the valid length. Every failure throws ASRError::processingFailed. copyFrame steps from the base
 * pointer by the time stride, then uses memmove when both sides are contiguous and stridedCopy
 * otherwise.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.h"

#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/Detail/ShapeText.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/Detail/StridedCopy.h"

#include <algorithm>
#include <cstring>

namespace vokaline {

EncoderFrameView::EncoderFrameView(std::shared_ptr<coreml::MLMultiArray> encoderOutput, int64_t validLength,
                                   int64_t expectedHiddenSize)
    : array_(std::move(encoderOutput)), hiddenSize_(expectedHiddenSize) {
    const auto& shape = array_->shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid encoder output shape: " + bracketedShape(shape));
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    // Axis 1 is tested first, so a shape whose two non-batch sizes both equal the hidden size is
    // read as [1, H, T].
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis_ = 1;
        timeAxis_ = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis_ = 2;
        timeAxis_ = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + bracketedShape(shape) + ", expected " +
                                         std::to_string(expectedHiddenSize));
    }
    timeStride_ = array_->strides()[static_cast<size_t>(timeAxis_)];
    hiddenStride_ = array_->strides()[static_cast<size_t>(hiddenAxis_)];
    // Example: shape [1, 1024, 188] with validLength 150 gives 150 frames; with validLength 200 it
    // gives 188.
    count_ = std::min(shape[static_cast<size_t>(timeAxis_)], validLength);
    // A zero or negative valid length ends here rather than yielding an empty view.
    if (count_ < 1) throw ASRError::processingFailed("Encoder output has no frames");
    if (array_->dataType() != coreml::MLMultiArrayDataType::Float32)
        throw ASRError::processingFailed("Unsupported encoder output type: " +
                                         rawTypeText(static_cast<int32_t>(array_->dataType())));
    basePointer_ = static_cast<const float*>(array_->dataPointer());
}

void EncoderFrameView::copyFrame(int64_t index, float* destination, int64_t destinationStride) const {
    if (index < 0 || index >= count_)
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
    // The data pointer addresses logical element [0, 0, 0], whatever the signs of the strides.
    const float* source = basePointer_ + index * timeStride_;
    // A zero stride would copy one element into every slot.
    if (hiddenStride_ == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    // These checks protect the int casts inside stridedCopy.
    if (!fitsInt32(hiddenSize_)) throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!fitsInt32(hiddenStride_)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!fitsInt32(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");
    if (hiddenStride_ == 1 && destinationStride == 1) {
        // memmove tolerates overlapping ranges, and a copy onto itself is skipped.
        if (source != destination) std::memmove(destination, source, static_cast<size_t>(hiddenSize_) * sizeof(float));
        return;
    }
    stridedCopy(hiddenSize_, source, hiddenStride_, destination, destinationStride);
}

}  // namespace vokaline
