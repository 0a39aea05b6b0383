#pragma once

#include <cstdint>
#include <vector>

namespace coreml {
class MLMultiArray;
}

// The steps that turn the CTC head's output into the keyword spotter's matrix
// of per-frame log-probabilities (rows are frames, columns token classes), and
// that join the matrices of overlapping audio chunks. Everything runs in
// 32-bit floats; NaN or infinite values pass through without a failure.
namespace vokaline {

// The frame's log-softmax in place: divided by `temperature` first when it is
// not 1, then x - m - ln(sum exp(y - m)) with m the greatest value. An empty
// frame stays empty.
void ctcLogSoftmax(std::vector<float>& frame, float temperature);

// Lowers the blank's entry by `blankBias` when the bias is not 0 and the blank
// id lies inside the frame.
void applyCtcBlankBias(std::vector<float>& frame, int64_t blankId, float blankBias);

// The log-probabilities of a CTC head output of shape [1, T, V] (value (t, v)
// at [0, t, v]) or [1, V, 1, T] (at [0, v, 0, t]), read as floats through the
// array's strides whatever its data type: every frame through ctcLogSoftmax
// and applyCtcBlankBias. Empty when T or V is below 1. Any other rank throws
// ASRError::processingFailed "Unexpected CTC output rank: [d0, d1, ...]".
std::vector<std::vector<float>> ctcHeadLogProbs(const coreml::MLMultiArray& output, int64_t blankId, float temperature,
                                                float blankBias);

// Drops the frames that lie beyond `audioSampleCount` real samples of a model
// input of `inputSamples` samples: each frame stands for inputSamples / T
// samples, and max(1, min(T, ceil(count / that))) frames stay. An empty
// matrix, or one made from a full input, stays as it is.
void trimCtcLogProbs(std::vector<std::vector<float>>& logProbs, int64_t audioSampleCount, int64_t inputSamples);

// Appends a chunk's matrix to the matrix of the chunks before it. The first
// min(overlapFrames, merged frames, chunk frames) chunk frames stand for the
// same audio as the last merged frames and replace them by their log-mean
// (ln((e^a + e^b) / 2), element by element over the shorter row; two minus
// infinities stay minus infinity); the rest are moved over.
void appendCtcChunk(std::vector<std::vector<float>>& merged, std::vector<std::vector<float>>&& chunk,
                    int64_t overlapFrames);

}  // namespace vokaline
