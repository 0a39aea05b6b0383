/*
 * Builds and reads the tensors a Nemotron chunk passes between stages: the audio input, the mel
 * input with carried-over frames, the saved mel tail and single frame columns. Sources go through
 * strided row and column helpers, so any layout or numeric type is read, while outputs are
 * contiguous Float32.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronChunkTensors.h"

#include "Platform/ONNX/Detail/VectorRows.h"
#include "Vokaline/ASR/Parakeet/Streaming/Detail/StridedColumn.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vokaline::nemotron {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

size_t findMaxIndex(const float* values, size_t count) {
    // As one scan from minus infinity at index 0 where a value wins only when
    // strictly greater: NaN never wins, the lowest index wins ties. That is the
    // first position holding the largest value (by ==, so either zero counts
    // for a largest zero), or 0 when nothing beats minus infinity.
    const int64_t index = onnxgraph::vectorArgMax(values, static_cast<int64_t>(count));
    return index < 0 || !(values[index] > -std::numeric_limits<float>::infinity()) ? 0 : static_cast<size_t>(index);
}

std::shared_ptr<MLMultiArray> createAudioArray(std::span<const float> samples) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, static_cast<int64_t>(samples.size())},
                                                MLMultiArrayDataType::Float32);
    // The copy is skipped for an empty span, and the [1, 0] array is still returned.
    if (!samples.empty()) std::memcpy(array->dataPointer(), samples.data(), samples.size_bytes());
    return array;
}

std::shared_ptr<MLMultiArray> prependMelCache(const MLMultiArray& mel, const MLMultiArray* melCache,
                                              int64_t totalMelFrames, int64_t preEncodeCache,
                                              std::optional<int64_t> rowCount) {
    const int64_t rows = rowCount.value_or(mel.shape()[1]);
    auto out =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, rows, totalMelFrames}, MLMultiArrayDataType::Float32);
    float* data = static_cast<float*>(out->dataPointer());
    // Example: a 9-frame cache, totalMelFrames 65, preEncodeCache 9 and a 60-frame mel. The cache
    // fills columns 0 to 8, fresh = min(56, 60) = 56 fills columns 9 to 64, and the mel's last 4
    // frames are cut.
    const int64_t cached = melCache ? std::min(melCache->shape()[2], totalMelFrames) : 0;
    const int64_t fresh = std::min(totalMelFrames - preEncodeCache, mel.shape()[2]);
    // Each row is written straight into the contiguous output at a stride of totalMelFrames.
    for (int64_t f = 0; f < rows; ++f) {
        float* row = data + f * totalMelFrames;
        if (cached > 0) streaming::copyRowSegment(*melCache, f, 0, cached, row);
        if (fresh > 0) streaming::copyRowSegment(mel, f, 0, fresh, row + preEncodeCache);
    }
    return out;
}

std::shared_ptr<MLMultiArray> extractMelCache(const MLMultiArray& mel, int64_t preEncodeCache,
                                              std::optional<int64_t> rowCount) {
    const int64_t rows = rowCount.value_or(mel.shape()[1]);
    const int64_t frames = mel.shape()[2];
    // Clamped to [0, frames]: a negative preEncodeCache gives an empty [1, F, 0] cache, and a
    // short mel gives all its frames. With 60 frames and preEncodeCache 9, frames 51 to 59 are
    // kept.
    const int64_t kept = std::max<int64_t>(0, std::min(frames, preEncodeCache));
    auto cache = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, rows, kept}, MLMultiArrayDataType::Float32);
    float* data = static_cast<float*>(cache->dataPointer());
    for (int64_t f = 0; f < rows && kept > 0; ++f)
        streaming::copyRowSegment(mel, f, frames - kept, kept, data + f * kept);
    return cache;
}

void extractEncoderStep(const MLMultiArray& encoded, int64_t timeIndex, MLMultiArray& step) {
    // Copies column timeIndex across all D rows; step must already hold D contiguous floats.
    streaming::copyColumn(encoded, timeIndex, static_cast<float*>(step.dataPointer()));
}

void sliceDecoderOutput(const MLMultiArray& decoderOutput, MLMultiArray& step) {
    streaming::copyColumn(decoderOutput, 0, static_cast<float*>(step.dataPointer()));
}

}  // namespace vokaline::nemotron
