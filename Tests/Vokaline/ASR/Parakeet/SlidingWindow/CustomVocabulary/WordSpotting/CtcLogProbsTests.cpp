/*
 * Tests the CTC log-probability helpers: log-softmax with a temperature and a blank bias, reading
 * an encoder head's output array across layouts and element types, trimming frames to the real
 * samples, and joining chunk matrices over an overlap. Each test builds small matrices by hand.
 * Results are checked against sums of exponentials or a double-precision log-mean. The layout test
 * takes its expected values from applyLogSoftmax itself, so that test checks only how the array is
 * read, not the softmax.
 */
#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/ONNX/Float16.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcLogProbs.h"
#include "Vokaline/Support/FloatLimits.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Matrix = std::vector<std::vector<float>>;
using lorvane::testing::infinity;

namespace {

// A log-softmax row should sum to 1 here; for example {ln 0.5, ln 0.5} gives 0.5 + 0.5.
double exponentialSum(const std::vector<float>& row) {
    double sum = 0;
    for (float x : row) sum += std::exp(static_cast<double>(x));
    return sum;
}

// ln((e^a + e^b) / 2) in double precision.
float referenceLogMean(float a, float b) {
    return static_cast<float>(std::log((std::exp(double(a)) + std::exp(double(b))) / 2));
}

// Logits of 3 frames × 4 classes, value (t, v) = t - 2v + 0.5 t v.
float logit(int64_t t, int64_t v) { return static_cast<float>(t) - 2.0f * v + 0.5f * t * v; }

}  // namespace

TEST(CtcLogProbs, LogSoftmaxTemperatureAndBlankBias) {
    // Frame 1 is empty, frame 2 holds values whose float e^x would overflow if taken directly, and
    // frame 3 has only two classes, so the blank id 2 lies outside it.
    const Matrix logits = {{1.0f, 2.0f, 3.0f, -40.0f}, {}, {1000.0f, 999.0f, -1000.0f}, {0.0f, 0.0f}};
    const Matrix plain = CtcKeywordSpotter::applyLogSoftmax(logits, 2, 1.0f, 0.0f);
    ASSERT_EQ(plain.size(), logits.size());
    EXPECT_TRUE(plain[1].empty());
    for (const auto& row : {plain[0], plain[2], plain[3]}) EXPECT_NEAR(exponentialSum(row), 1.0, 1e-6);
    // Log-softmax shifts a whole row by one constant, so differences between logits survive: 3 - 2
    // = 1.
    EXPECT_NEAR(plain[0][2] - plain[0][1], 1.0f, 1e-6f);

    // A temperature of 2 halves the logits first: differences halve.
    const Matrix warm = CtcKeywordSpotter::applyLogSoftmax(logits, 2, 2.0f, 0.0f);
    // With temperature 2 the logits become 0.5, 1 and 1.5, so the gap is 1.5 - 1 = 0.5.
    EXPECT_NEAR(warm[0][2] - warm[0][1], 0.5f, 1e-6f);
    EXPECT_NEAR(exponentialSum(warm[0]), 1.0, 1e-6);

    // The bias lowers only the blank, after the log-softmax, and only in rows
    // that hold the blank id (the last row has two classes).
    const Matrix biased = CtcKeywordSpotter::applyLogSoftmax(logits, 2, 1.0f, 1.0f);
    // Only frames 0 and 2 have an index 2 to lower; frame 1 is empty and frame 3 is too short.
    for (size_t t : {size_t{0}, size_t{2}})
        for (size_t v = 0; v < logits[t].size(); ++v)
            EXPECT_FLOAT_EQ(biased[t][v], plain[t][v] - (v == 2 ? 1.0f : 0.0f)) << t << "," << v;
    EXPECT_EQ(biased[3], plain[3]);
    EXPECT_TRUE(biased[1].empty());
}

TEST(CtcLogProbs, NonFiniteLogitsPassThroughWithoutFailing) {
    // The NaN row and the all-minus-infinity row only have to pass through without throwing and
    // keep their width; only the row with a single minus infinity is checked for values.
    const Matrix logits = {{std::nanf(""), 0.0f, 1.0f}, {-infinity, 0.0f, 1.0f}, {-infinity, -infinity}};
    const Matrix logProbs = CtcKeywordSpotter::applyLogSoftmax(logits, 0, 1.0f, 0.0f);
    // e^-inf is 0, so that class takes no mass and the finite entries still sum to 1.
    EXPECT_EQ(logProbs[1][0], -infinity);
    EXPECT_NEAR(exponentialSum(logProbs[1]), 1.0, 1e-6);
    EXPECT_EQ(logProbs[2].size(), 2u);
}

TEST(CtcLogProbs, HeadOutputIsReadThroughItsLayoutAndType) {
    constexpr int64_t frames = 3, classes = 4;
    Matrix expected(frames);
    // For example logit(2, 3) = 2 - 6 + 3 = -1 and logit(1, 0) = 1.
    for (int64_t t = 0; t < frames; ++t) {
        for (int64_t v = 0; v < classes; ++v) expected[t].push_back(logit(t, v));
    }
    // Blank id 1 matches the argument passed to ctcHeadLogProbs below, so both sides get the same
    // treatment.
    expected = CtcKeywordSpotter::applyLogSoftmax(expected, 1, 1.0f, 0.0f);

    // [1, T, V] Float32 with rows padded to 7; [1, T, V] Float16 with rows
    // padded to 6; [1, V, 1, T] Float32 with each class's frames padded to 5.
    std::vector<float> padded32(frames * 7, 999.0f);
    // The gap cells hold 999. If the reader ignored the strides, those values would land in the
    // rows and miss the expected numbers by far more than the tolerance.
    std::vector<uint16_t> padded16(frames * 6, onnxgraph::floatToHalf(999.0f));
    std::vector<float> byClass(classes * 5, 999.0f);
    for (int64_t t = 0; t < frames; ++t)
        for (int64_t v = 0; v < classes; ++v) {
            // Row t starts at t * 7, which matches the strides {21, 7, 1}; columns 4 to 6 are
            // padding.
            padded32[t * 7 + v] = logit(t, v);
            padded16[t * 6 + v] = onnxgraph::floatToHalf(logit(t, v));
            // Class-major layout: frame t of class v sits at v * 5 + t, which matches the strides
            // {20, 5, 5, 1} of shape [1, V, 1, T].
            byClass[v * 5 + t] = logit(t, v);
        }
    const MLMultiArray arrays[] = {
        {padded32.data(), {1, frames, classes}, MLMultiArrayDataType::Float32, {frames * 7, 7, 1}},
        {padded16.data(), {1, frames, classes}, MLMultiArrayDataType::Float16, {frames * 6, 6, 1}},
        {byClass.data(), {1, classes, 1, frames}, MLMultiArrayDataType::Float32, {classes * 5, 5, 5, 1}},
    };
    for (const MLMultiArray& array : arrays) {
        const Matrix logProbs = ctcHeadLogProbs(array, 1, 1.0f, 0.0f);
        ASSERT_EQ(logProbs.size(), size_t{frames});
        for (int64_t t = 0; t < frames; ++t)
            for (int64_t v = 0; v < classes; ++v)
                EXPECT_NEAR(logProbs[t][v], expected[t][v], 2e-3f) << describe(array.dataType()) << " " << t << v;
    }
}

TEST(CtcLogProbs, HeadOutputShapes) {
    // A rank-2 output is rejected with an ASRError whose message names the shape.
    const MLMultiArray rank2({1, 188}, MLMultiArrayDataType::Float32);
    try {
        ctcHeadLogProbs(rank2, 0, 1.0f, 0.0f);
        FAIL() << "a rank-2 output was accepted";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Unexpected CTC output rank: [1, 188]");
    }
    // Any zero dimension yields an empty matrix rather than an error, including the class-major
    // rank-4 shape [1, 16, 0, 188].
    for (const std::vector<int64_t>& shape :
         {std::vector<int64_t>{1, 0, 16}, {1, 188, 0}, {0, 188, 16}, {1, 16, 0, 188}})
        EXPECT_TRUE(ctcHeadLogProbs(MLMultiArray(shape, MLMultiArrayDataType::Float32), 0, 1.0f, 0.0f).empty());
}

TEST(CtcLogProbs, TrimKeepsTheFramesOfTheRealSamples) {
    struct Case {
        int64_t samples;
        size_t kept;
    };
    // 188 frames for 240000 samples: 1276.6 samples a frame.
    for (const Case& c : {Case{16000, 13}, Case{1, 1}, Case{0, 1}, Case{239999, 188}, Case{240000, 188}}) {
        // Each frame is a single zero; only the row count matters here.
        Matrix matrix(188, std::vector<float>{0.0f});
        trimCtcLogProbs(matrix, c.samples, 240000);
        EXPECT_EQ(matrix.size(), c.kept) << c.samples;
    }
    // An empty matrix stays empty even when samples are given.
    Matrix empty;
    trimCtcLogProbs(empty, 10, 240000);
    EXPECT_TRUE(empty.empty());
}

TEST(CtcLogProbs, ChunksJoinByLogMeanOverTheOverlap) {
    // With an overlap of 2, the last two merged rows meet the first two chunk rows, so 3 + 3 - 2 =
    // 4 rows remain.
    Matrix merged = {{-1.0f, -2.0f}, {-0.5f, -3.0f}, {-infinity, -0.25f, -9.0f}};
    Matrix chunk = {{-0.5f, -3.0f}, {-infinity, -1.0f}, {-7.0f}};
    appendCtcChunk(merged, std::move(chunk), 2);
    ASSERT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged[0], (std::vector<float>{-1.0f, -2.0f}));
    EXPECT_EQ(merged[1], (std::vector<float>{-0.5f, -3.0f}));  // equal rows stay as they were
    ASSERT_EQ(merged[2].size(), 2u);                           // over the shorter row
    EXPECT_EQ(merged[2][0], -infinity);
    // Minus infinity with minus infinity stays minus infinity. The third merged value, -9, is
    // dropped because the chunk row has only two entries.
    EXPECT_FLOAT_EQ(merged[2][1], referenceLogMean(-0.25f, -1.0f));
    EXPECT_EQ(merged[3], (std::vector<float>{-7.0f}));

    // The overlap never reaches past either matrix.
    Matrix one = {{-1.0f}};
    // The overlap of 25 is clamped to the single row of one, so that row is averaged with -3 and
    // the chunk's second row is appended.
    appendCtcChunk(one, Matrix{{-3.0f}, {-4.0f}}, 25);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_FLOAT_EQ(one[0][0], referenceLogMean(-1.0f, -3.0f));
    // An empty chunk leaves the matrix unchanged.
    appendCtcChunk(one, Matrix{}, 25);
    EXPECT_EQ(one.size(), 2u);
}
