#pragma once

#include "Platform/CoreML/MLMultiArray.h"

#include <cstdint>
#include <memory>

namespace vokaline {

// A copy-free view of the encoder output, [1, H, T] or [1, T, H] with any
// strides (negative ones included: frame i is always the logical time index i),
// from which one frame at a time is copied into the joint network's input.
// Errors are ASRError.processingFailed.
class EncoderFrameView {
public:
    EncoderFrameView(std::shared_ptr<coreml::MLMultiArray> encoderOutput, int64_t validLength,
                     int64_t expectedHiddenSize);

    int64_t hiddenSize() const { return hiddenSize_; }
    int64_t count() const { return count_; }  // usable frames
    int timeAxis() const { return timeAxis_; }
    int hiddenAxis() const { return hiddenAxis_; }
    int64_t timeStride() const { return timeStride_; }
    int64_t hiddenStride() const { return hiddenStride_; }

    // Copies the hidden values of frame `index` to `destination`, spaced by
    // `destinationStride` elements.
    void copyFrame(int64_t index, float* destination, int64_t destinationStride) const;

private:
    std::shared_ptr<coreml::MLMultiArray> array_;  // keeps the memory valid
    int64_t hiddenSize_ = 0;
    int64_t count_ = 0;
    int timeAxis_ = 2;
    int hiddenAxis_ = 1;
    int64_t timeStride_ = 0;
    int64_t hiddenStride_ = 0;
    const float* basePointer_ = nullptr;
};

}  // namespace vokaline
