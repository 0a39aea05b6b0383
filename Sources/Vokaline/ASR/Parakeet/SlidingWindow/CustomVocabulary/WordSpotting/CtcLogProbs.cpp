/*
 * Turns a CTC head's output array into per-frame log-probability rows and joins the rows of
 * overlapping chunks. ctcHeadLogProbs chooses frame and class strides from the rank, copies the
 * array once into a dense float buffer, gathers each frame's classes, then runs ctcLogSoftmax and
 * applyCtcBlankBias in that order, so the bias shifts an already normalized row. trimCtcLogProbs
 * cuts frames that lie past the real audio, and appendCtcChunk averages overlapping frames in
 * probability space before moving the remaining frames over. ctcLogSoftmax keeps a scratch buffer
 * per thread, so calls on different threads never share it.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcLogProbs.h"

#include "Platform/CoreML/MLModelDescription.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/ONNX/Detail/VectorMath.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vokaline {

namespace {

constexpr float kLn2 = 0.6931472f;

// ln((e^a + e^b) / 2) around the greater value. Equal values come back
// unchanged: ln(e^0 + e^0) is exactly the float ln 2 taken off.
float logMean(float a, float b) {
    constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
    // Without this case mx would be minus infinity and a - mx would be NaN; one minus infinity
    // alone is fine: a = 0, b = -inf gives 0 + ln(1 + 0) - ln 2 ≈ -0.693, half the probability.
    if (a == minusInfinity && b == minusInfinity) return minusInfinity;
    // Taking the larger value out keeps its exponential at exactly 1, so exp cannot overflow and
    // the log's argument stays in [1, 2].
    const float mx = a > b ? a : b;
    return mx + (std::log(std::exp(a - mx) + std::exp(b - mx)) - kLn2);
}

}  // namespace

void ctcLogSoftmax(std::vector<float>& frame, float temperature) {
    if (frame.empty()) return;
    // A temperature above 1 shrinks the gaps between scores and flattens the distribution; below 1
    // sharpens it.
    if (temperature != 1.0f)
        for (float& x : frame) x /= temperature;
    // Shifting by the maximum puts every exponential in (0, 1] with at least one equal to 1. The
    // sum is then at least 1 and its log is finite, e.g. [2, 1] → [0, -1], sum 1 + 0.368, ln
    // 0.313, result [-0.313, -1.313].
    float m = frame[0];
    for (float x : frame) m = x > m ? x : m;
    for (float& x : frame) x -= m;
    // The exponentials, the bulk of the work, in the widest vectors the
    // processor has; the buffer stays with the thread between frames.
    thread_local std::vector<float> exponentials;
    // resize keeps earlier capacity, so after the first frame of a given width no allocation
    // happens.
    exponentials.resize(frame.size());
    onnxgraph::vectorExp(frame.data(), exponentials.data(), static_cast<int64_t>(frame.size()));
    float sum = 0.0f;
    for (float e : exponentials) sum += e;
    const float logSum = std::log(sum);
    for (float& x : frame) x -= logSum;
}

void applyCtcBlankBias(std::vector<float>& frame, int64_t blankId, float blankBias) {
    // A positive bias makes blank less likely and a negative one more; negative or out-of-range
    // ids leave the row untouched.
    if (blankBias != 0.0f && blankId >= 0 && blankId < static_cast<int64_t>(frame.size()))
        frame[static_cast<size_t>(blankId)] -= blankBias;
}

std::vector<std::vector<float>> ctcHeadLogProbs(const coreml::MLMultiArray& output, int64_t blankId, float temperature,
                                                float blankBias) {
    const std::vector<int64_t>& shape = output.shape();
    int64_t frames = 0, classes = 0, classStride = 0, frameStride = 0;
    // Layout [1, T, V]: frame t starts at t * V and its classes are contiguous.
    if (shape.size() == 3) {
        frames = shape[1];
        classes = shape[2];
        frameStride = classes;
        classStride = 1;
    } else if (shape.size() == 4) {
        classes = shape[1];
        frames = shape[3];
        frameStride = 1;
        classStride = shape[2] * shape[3];
    } else {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + coreml::describeShape(shape));
    }
    // A batch dimension of 0 (or, for the class-major layout, a third one)
    // leaves nothing to read, whatever the other dimensions claim.
    if (frames < 1 || classes < 1 || output.count() == 0) return {};

    // The strides above index this dense copy in logical order, not the array's own memory layout.
    std::vector<float> dense(static_cast<size_t>(output.count()));
    coreml::copyLogicalElements(output, dense.data());
    std::vector<std::vector<float>> logProbs(static_cast<size_t>(frames));
    for (int64_t t = 0; t < frames; ++t) {
        std::vector<float>& frame = logProbs[static_cast<size_t>(t)];
        frame.resize(static_cast<size_t>(classes));
        const float* source = dense.data() + t * frameStride;
        // The contiguous layout copies the row in one step; the class-major layout gathers it one
        // class at a time.
        if (classStride == 1)
            std::copy(source, source + classes, frame.begin());
        else
            for (int64_t v = 0; v < classes; ++v) frame[static_cast<size_t>(v)] = source[v * classStride];
        ctcLogSoftmax(frame, temperature);
        applyCtcBlankBias(frame, blankId, blankBias);
    }
    return logProbs;
}

void trimCtcLogProbs(std::vector<std::vector<float>>& logProbs, int64_t audioSampleCount, int64_t inputSamples) {
    if (logProbs.empty() || audioSampleCount >= inputSamples) return;
    const double frames = static_cast<double>(logProbs.size());
    // Example: 100 frames for 160000 input samples is 1600 samples per frame; 16001 real samples
    // need ceil(10.0006) = 11 frames. A count of 0 or below still keeps one frame.
    const double samplesPerFrame = static_cast<double>(inputSamples) / frames;
    const double valid = std::ceil(static_cast<double>(audioSampleCount) / samplesPerFrame);
    const double kept = std::max(1.0, std::min(frames, valid));
    logProbs.resize(static_cast<size_t>(kept));
}

void appendCtcChunk(std::vector<std::vector<float>>& merged, std::vector<std::vector<float>>&& chunk,
                    int64_t overlapFrames) {
    // A negative overlap counts as 0, and the overlap never exceeds either matrix, so base below
    // cannot underflow.
    const size_t overlap =
        std::min({static_cast<size_t>(std::max<int64_t>(overlapFrames, 0)), merged.size(), chunk.size()});
    const size_t base = merged.size() - overlap;
    for (size_t j = 0; j < overlap; ++j) {
        std::vector<float>& row = merged[base + j];
        const std::vector<float>& other = chunk[j];
        // Classes past the shorter row are dropped from the merged row.
        row.resize(std::min(row.size(), other.size()));
        for (size_t i = 0; i < row.size(); ++i) row[i] = logMean(row[i], other[i]);
    }
    // Example: merged 10 frames, chunk 8, overlap 3: merged frames 7 to 9 are blended with chunk
    // frames 0 to 2, chunk frames 3 to 7 are moved, leaving 15. The moved-from rows of chunk are
    // left empty.
    for (size_t j = overlap; j < chunk.size(); ++j) merged.push_back(std::move(chunk[j]));
}

}  // namespace vokaline
