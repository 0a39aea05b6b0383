// Built with -ffp-contract=off: the style blend adds two separately rounded
// products, as the models expect.
#include "Vokaline/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.h"

#include "Platform/Concurrency/BlasThreads.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Error.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace vokaline::StyleTTS2GlueOps {

namespace {

// Each size and running total is capped at the largest int32, so it fits the int parameters of
// cblas_sgemm, the int totalFrames of Alignment and the int loop counters below.
constexpr std::int64_t maximumDimension = std::numeric_limits<std::int32_t>::max();

// Each refusal is a std::invalid_argument whose message starts with the operation's name, as in
// "matmulAligned: channels must not be negative, got -1".
[[noreturn]] void refuseOperation(const char* operation, const std::string& problem) {
    throw std::invalid_argument(std::string(operation) + ": " + problem);
}

// Arguments that arrive as int are widened first, so for them only the negative check can fire.
// The 32-bit check matters for 64-bit durations and their running total.
void requireSize(const char* operation, const char* name, std::int64_t value) {
    if (value < 0)
        refuseOperation(operation, std::string(name) + " must not be negative, got " + std::to_string(value));
    if (value > maximumDimension)
        refuseOperation(operation, std::string(name) + " exceeds the 32-bit range, got " + std::to_string(value));
}

// rows × cols, refused when it does not fit 64 bits.
std::int64_t product(const char* operation, std::int64_t rows, std::int64_t cols) {
    // The builtin reports an overflow instead of letting the multiplication wrap, so no size is
    // taken from a wrapped value.
    std::int64_t result = 0;
    if (__builtin_mul_overflow(rows, cols, &result)) refuseOperation(operation, "the array size does not fit 64 bits");
    return result;
}

void requireLength(const char* operation, const char* name, size_t length, std::int64_t expected, const char* sizes) {
    if (static_cast<std::int64_t>(length) != expected)
        refuseOperation(operation, std::string(name) + " holds " + std::to_string(length) + " values, not " + sizes +
                                       " = " + std::to_string(expected));
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

}  // namespace

std::vector<std::int64_t> roundDurations(const coreml::MLMultiArray& logits) {
    const std::vector<std::int64_t>& shape = logits.shape();
    if (shape.size() != 3 || (shape[0] < 1 && shape[1] > 0 && shape[2] > 0))
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", shapeText(shape));
    // index[0] stays 0, so only the first batch entry is read.
    const std::int64_t tokens = shape[1];
    const std::int64_t classes = shape[2];
    std::vector<std::int64_t> durations;
    durations.reserve(static_cast<size_t>(tokens));
    std::vector<std::int64_t> index{0, 0, 0};
    for (std::int64_t i = 0; i < tokens; ++i) {
        index[1] = i;
        // The sum is kept in float, and each term is the logistic sigmoid of x, so a token's sum
        // lies between 0 and the class count.
        float sum = 0.0f;
        for (std::int64_t j = 0; j < classes; ++j) {
            index[2] = j;
            const auto x = static_cast<float>(logits.value(index));
            if (std::isnan(x))
                throw StyleTTS2Error::inferenceFailed("duration_logits", "logit at [0, " + std::to_string(i) + ", " +
                                                                             std::to_string(j) + "] is not a number");
            // A very negative x makes exp(-x) infinite and the term 0. NaN is refused above
            // because it would carry through the sum and the rounding.
            sum = sum + 1.0f / (std::exp(-x) + 1.0f);
        }
        // std::round rounds halves away from zero: sigmoids summing to 2.5 give 3, and to 2.4 give
        // 2.
        const auto rounded = static_cast<std::int64_t>(std::round(sum));
        // A rounded 0 or 1 both become 1, so every token covers at least one frame.
        durations.push_back(rounded >= 2 ? rounded : 1);
    }
    return durations;
}

Alignment buildAlignmentMatrix(std::span<const std::int64_t> durations) {
    constexpr const char* operation = "buildAlignmentMatrix";
    // The total is checked after every addition, so it never leaves the int32 range and the int
    // cast of totalFrames below is exact.
    requireSize(operation, "the token count", static_cast<std::int64_t>(durations.size()));
    std::int64_t totalFrames = 0;
    for (const std::int64_t duration : durations) {
        requireSize(operation, "a duration", duration);
        totalFrames += duration;
        requireSize(operation, "totalFrames", totalFrames);
    }
    const std::int64_t tokens = static_cast<std::int64_t>(durations.size());
    // Example: durations {2, 3, 1} give totalFrames 6 and a 3 × 6 matrix; row 0 gets ones in
    // columns 0–1, row 1 in 2–4, and row 2 in column 5.
    Alignment alignment{std::vector<float>(static_cast<size_t>(product(operation, tokens, totalFrames)), 0.0f),
                        static_cast<int>(totalFrames)};
    std::int64_t start = 0;
    for (std::int64_t i = 0; i < tokens; ++i) {
        float* row = alignment.matrix.data() + i * totalFrames;
        // start plus this duration never exceeds totalFrames, so the fill stays inside row i, and
        // each column gets exactly one 1.
        std::fill(row + start, row + start + durations[i], 1.0f);
        start += durations[i];
    }
    return alignment;
}

std::vector<float> matmulAligned(std::span<const float> features, int channels, int realN,
                                 std::span<const float> alignment, int totalFrames) {
    constexpr const char* operation = "matmulAligned";
    requireSize(operation, "channels", channels);
    requireSize(operation, "realN", realN);
    requireSize(operation, "totalFrames", totalFrames);
    requireLength(operation, "features", features.size(), product(operation, channels, realN), "channels × realN");
    requireLength(operation, "alignment", alignment.size(), product(operation, realN, totalFrames),
                  "realN × totalFrames");
    std::vector<float> result(static_cast<size_t>(product(operation, channels, totalFrames)), 0.0f);
    // With no output elements or no tokens, the zero-filled result is returned and BLAS is not
    // called.
    if (result.empty() || realN == 0) return result;
    platform::keepBlasOnOneThread();
    // Row-major C = 1·A·B + 0·C, with each leading dimension equal to its row length. Because each
    // column of a buildAlignmentMatrix result holds a single 1, each output column is the feature
    // column of the token covering that frame.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, channels, totalFrames, realN, 1.0f, features.data(), realN,
                alignment.data(), totalFrames, 0.0f, result.data(), totalFrames);
    return result;
}

std::vector<float> transposeLast2D(std::span<const float> values, int rows, int cols) {
    constexpr const char* operation = "transposeLast2D";
    requireSize(operation, "rows", rows);
    requireSize(operation, "cols", cols);
    requireLength(operation, "the array", values.size(), product(operation, rows, cols), "rows × cols");
    std::vector<float> result(values.size());
    // Copies in 32 × 32 tiles, so reads and strided writes stay within a small region at a time;
    // the result equals a plain double loop.
    constexpr int block = 32;
    for (int r0 = 0; r0 < rows; r0 += block) {
        const int r1 = std::min(rows, r0 + block);
        for (int c0 = 0; c0 < cols; c0 += block) {
            const int c1 = std::min(cols, c0 + block);
            for (int r = r0; r < r1; ++r)
                for (int c = c0; c < c1; ++c)
                    result[static_cast<size_t>(c) * rows + r] = values[static_cast<size_t>(r) * cols + c];
        }
    }
    return result;
}

std::vector<float> hifiganShift(std::span<const float> values, int channels, int frames) {
    constexpr const char* operation = "hifiganShift";
    requireSize(operation, "channels", channels);
    requireSize(operation, "frames", frames);
    // out[0] = in[0] reads one frame per channel, so zero frames are refused when there are
    // channels. Zero channels may have zero frames.
    if (channels > 0 && frames < 1) refuseOperation(operation, "frames must be at least 1 when there are channels");
    requireLength(operation, "the array", values.size(), product(operation, channels, frames), "channels × frames");
    std::vector<float> result(values.size());
    for (int c = 0; c < channels; ++c) {
        const float* in = values.data() + static_cast<size_t>(c) * frames;
        float* out = result.data() + static_cast<size_t>(c) * frames;
        out[0] = in[0];
        // Example: frames [a, b, c] become [a, a, b].
        std::copy(in, in + frames - 1, out + 1);
    }
    return result;
}

BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta) {
    constexpr const char* operation = "blendStyle";
    constexpr int styleDim = StyleTTS2Constants::styleDim;
    constexpr int half = StyleTTS2Constants::refSplit;
    requireLength(operation, "sPred256", sPred256.size(), styleDim, "the style size");
    requireLength(operation, "refS256", refS256.size(), styleDim, "the style size");
    BlendedStyle style{std::vector<float>(half), std::vector<float>(half)};
    // An alpha of 1 keeps the prediction alone and 0 the reference alone. With alpha 0.3,
    // prediction 1 and reference 0, the value is 0.3.
    const float referenceAlpha = 1.0f - alpha;
    const float referenceBeta = 1.0f - beta;
    for (int i = 0; i < half; ++i) {
        // The first refSplit values of both styles give ref128 and the rest give s128.
        style.ref128[i] = sPred256[i] * alpha + referenceAlpha * refS256[i];
        style.s128[i] = sPred256[half + i] * beta + referenceBeta * refS256[half + i];
    }
    return style;
}

}  // namespace vokaline::StyleTTS2GlueOps
