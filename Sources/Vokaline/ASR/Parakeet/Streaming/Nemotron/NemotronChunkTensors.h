#pragma once

#include "Platform/CoreML/MLMultiArray.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

// The tensor steps of a Nemotron chunk. Sources are read through their own
// strides, converting any numeric type; results are new contiguous Float32
// arrays unless a destination is given. Callers check shapes and types first
// (streaming::isRank3Batch1).
namespace vokaline::nemotron {

// The index of the largest value: the lowest index on ties, NaN never wins
// (0 when every value is NaN, and for no values). One pass.
size_t findMaxIndex(const float* values, size_t count);

// [1, N] holding the samples.
std::shared_ptr<coreml::MLMultiArray> createAudioArray(std::span<const float> samples);

// The encoder's mel input [1, F, totalMelFrames] for a preprocessor mel
// [1, F, M]: the cached frames (none after a reset) in columns 0 ... C - 1,
// the new frames from column preEncodeCache, surplus ones cut, missing ones
// left zero. `rows` (by default the mel's F) rows are taken. Requires
// 0 <= preEncodeCache <= totalMelFrames and a mel and cache of at least
// `rows` rows, the cache of at most totalMelFrames columns.
std::shared_ptr<coreml::MLMultiArray> prependMelCache(const coreml::MLMultiArray& mel,
                                                      const coreml::MLMultiArray* melCache, int64_t totalMelFrames,
                                                      int64_t preEncodeCache,
                                                      std::optional<int64_t> rows = std::nullopt);

// The last min(M, preEncodeCache) frames of a mel [1, F, M], as [1, F, C]
// (`rows` rows instead of F when given).
std::shared_ptr<coreml::MLMultiArray> extractMelCache(const coreml::MLMultiArray& mel, int64_t preEncodeCache,
                                                      std::optional<int64_t> rows = std::nullopt);

// Frame `timeIndex` of an encoder output [1, D, T] into `step` ([1, D, 1] contiguous Float32).
void extractEncoderStep(const coreml::MLMultiArray& encoded, int64_t timeIndex, coreml::MLMultiArray& step);

// Step 0 of a prediction output [1, H, U] into `step` ([1, H, 1] contiguous Float32).
void sliceDecoderOutput(const coreml::MLMultiArray& decoderOutput, coreml::MLMultiArray& step);

}  // namespace vokaline::nemotron
