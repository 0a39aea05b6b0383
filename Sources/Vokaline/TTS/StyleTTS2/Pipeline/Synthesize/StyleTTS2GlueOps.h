#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace coreml {
class MLMultiArray;
}

// The arithmetic between the StyleTTS2 models. Tensors are flat row-major
// single-precision arrays; channels × frames arrays hold all frames of one
// channel, then the next. Every operation checks its sizes first and throws
// std::invalid_argument naming the argument (a length that is not the product
// of its sizes, a negative size or duration, a dimension beyond 32 bits, a
// style of any length but 256) before producing anything.
namespace vokaline::StyleTTS2GlueOps {

// One duration in frames per token from logits of shape [1, T, K]: the sum of
// the token's K sigmoids, rounded half away from zero, at least 1. Elements
// are read one at a time, so any element type and any strides are honoured.
// Throws StyleTTS2Error invalidTensorShape for another rank and
// inferenceFailed for a logit that is not a number.
std::vector<std::int64_t> roundDurations(const coreml::MLMultiArray& logits);

struct Alignment {
    std::vector<float> matrix;  // tokens × totalFrames, 1 where a token covers a frame
    int totalFrames = 0;
};

// Token i covers the frames after the durations of the tokens before it.
Alignment buildAlignmentMatrix(std::span<const std::int64_t> durations);

// features [channels × realN] · alignment [realN × totalFrames]: each token's
// column repeated over its frames.
std::vector<float> matmulAligned(std::span<const float> features, int channels, int realN,
                                 std::span<const float> alignment, int totalFrames);

// [rows × cols] to [cols × rows].
std::vector<float> transposeLast2D(std::span<const float> values, int rows, int cols);

// Every channel's frames moved one later, the first repeated and the last
// dropped. Needs at least one frame when there are channels.
std::vector<float> hifiganShift(std::span<const float> values, int channels, int frames);

struct BlendedStyle {
    std::vector<float> ref128;  // the acoustic half
    std::vector<float> s128;    // the prosodic half
};

// The predicted style weighted by alpha (acoustic half) and beta (prosodic
// half) against the reference style, each product rounded on its own.
BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta);

}  // namespace vokaline::StyleTTS2GlueOps
