#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronChunkTensors.h"

#include "Vokaline/ASR/Parakeet/Streaming/Detail/StridedColumn.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vokaline::nemotron {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

size_t findMaxIndex(const float* values, size_t count) {
    // As one scan from minus infinity at index 0 where a value wins only when
    // strictly greater: NaN never wins, the lowest index wins ties. Blocks of
    // 64 values first find their largest value in sixteen lanes the compiler
    // keeps in vector registers ("value > lane" ignores NaN as the scan does);
    // only a block that beats the maximum so far is looked through for the
    // first position of its largest value.
    constexpr size_t lanes = 16;
    constexpr size_t block = 64;
    constexpr float lowest = -std::numeric_limits<float>::infinity();
    float maximum = lowest;
    size_t index = 0;
    size_t i = 0;
    for (; i + block <= count; i += block) {
        std::array<float, lanes> best;
#if defined(__SSE2__)
        // maxps(value, best) takes value only when value > best: NaN and ties keep best.
        __m128 lane[4] = {_mm_set1_ps(lowest), _mm_set1_ps(lowest), _mm_set1_ps(lowest), _mm_set1_ps(lowest)};
        for (size_t j = 0; j < block; j += lanes)
            for (int l = 0; l < 4; ++l) lane[l] = _mm_max_ps(_mm_loadu_ps(values + i + j + 4 * l), lane[l]);
        for (int l = 0; l < 4; ++l) _mm_storeu_ps(best.data() + 4 * l, lane[l]);
#else
        best.fill(lowest);
        for (size_t j = 0; j < block; j += lanes)
            for (size_t l = 0; l < lanes; ++l) {
                const float value = values[i + j + l];
                best[l] = value > best[l] ? value : best[l];
            }
#endif
        float blockMaximum = lowest;
        for (const float value : best) blockMaximum = value > blockMaximum ? value : blockMaximum;
        if (!(blockMaximum > maximum)) continue;
        maximum = blockMaximum;
        for (size_t j = i;; ++j)
            if (values[j] == blockMaximum) {
                index = j;
                break;
            }
    }
    for (; i < count; ++i)
        if (values[i] > maximum) {
            maximum = values[i];
            index = i;
        }
    return index;
}

std::shared_ptr<MLMultiArray> createAudioArray(std::span<const float> samples) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, static_cast<int64_t>(samples.size())},
                                                MLMultiArrayDataType::Float32);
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
    const int64_t cached = melCache ? std::min(melCache->shape()[2], totalMelFrames) : 0;
    const int64_t fresh = std::min(totalMelFrames - preEncodeCache, mel.shape()[2]);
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
    const int64_t kept = std::max<int64_t>(0, std::min(frames, preEncodeCache));
    auto cache = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, rows, kept}, MLMultiArrayDataType::Float32);
    float* data = static_cast<float*>(cache->dataPointer());
    for (int64_t f = 0; f < rows && kept > 0; ++f)
        streaming::copyRowSegment(mel, f, frames - kept, kept, data + f * kept);
    return cache;
}

void extractEncoderStep(const MLMultiArray& encoded, int64_t timeIndex, MLMultiArray& step) {
    streaming::copyColumn(encoded, timeIndex, static_cast<float*>(step.dataPointer()));
}

void sliceDecoderOutput(const MLMultiArray& decoderOutput, MLMultiArray& step) {
    streaming::copyColumn(decoderOutput, 0, static_cast<float*>(step.dataPointer()));
}

}  // namespace vokaline::nemotron
