/*
 * Pins the arithmetic that joins the StyleTTS2 model stages: rounding duration logits into
 * per-token frame counts, spreading token features over frames through an alignment matrix,
 * transposing and shifting channel-by-frame data, and blending predicted and reference styles.
 * Logit arrays are given Float32, Float16 and Double storage and padded or class-major strides, to
 * show that reading follows strides and not raw memory order. Each operation is also fed sizes and
 * limits that do not fit, which must throw before any output is made.
 */
#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Vokaline/Support/FloatLimits.h"
#include "Support/FailureText.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Durations = std::vector<std::int64_t>;
using Floats = std::vector<float>;
using lorvane::testing::infinity;
using lorvane::testing::failureOf;

namespace {

// Inverse of the sigmoid, so a logit made from p adds p to its row's sum.
float logitOf(float probability) { return std::log(probability / (1.0f - probability)); }

// Rows of K = 8 logits whose sigmoids add up to 0.3, 1.5, 2.5, 7.49 and 0.5
// (infinite logits count exactly 0 or 1).
std::vector<Floats> roundingRows() {
    // Negative infinity adds exactly 0, so only the entries set below count.
    std::vector<Floats> rows(5, Floats(8, -infinity));
    rows[0][0] = logitOf(0.3f);
    rows[1][0] = infinity;
    rows[1][1] = 0.0f;
    rows[2][0] = rows[2][1] = infinity;
    rows[2][2] = 0.0f;
    // Seven infinite logits add 7 and the eighth adds 0.49, giving 7.49, which rounds down to 7.
    std::fill(rows[3].begin(), rows[3].begin() + 7, infinity);
    rows[3][7] = logitOf(0.49f);
    rows[4][0] = 0.0f;
    return rows;
}
const Durations roundingDurations = {1, 2, 3, 7, 1};

// Builds a [1, T, C] array of the given type and fills it through setValue, so Float16 and Double
// storage hold converted values; an empty row list gives zero tokens and zero classes.
std::shared_ptr<MLMultiArray> contiguous(const std::vector<Floats>& rows, MLMultiArrayDataType type) {
    const auto tokens = static_cast<int64_t>(rows.size());
    const auto classes = static_cast<int64_t>(rows.empty() ? 0 : rows[0].size());
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, tokens, classes}, type);
    for (int64_t i = 0; i < tokens; ++i)
        for (int64_t j = 0; j < classes; ++j) array->setValue({0, i, j}, rows[i][j]);
    return array;
}

}  // namespace

TEST(StyleTTS2GlueOps, RoundsSigmoidSumsToDurations) {
    for (const auto type : {MLMultiArrayDataType::Float32, MLMultiArrayDataType::Float16, MLMultiArrayDataType::Double})
        EXPECT_EQ(StyleTTS2GlueOps::roundDurations(*contiguous(roundingRows(), type)), roundingDurations)
            << coreml::describe(type);

    // Four zero logits each add 0.5, so each token sums to exactly 2.
    EXPECT_EQ(StyleTTS2GlueOps::roundDurations(
                  *contiguous({Floats(4, 0.0f), Floats(4, 0.0f)}, MLMultiArrayDataType::Float32)),
              (Durations{2, 2}));
    // With no classes every sum is 0, yet each token still gets the one-frame minimum.
    MLMultiArray noClasses({1, 3, 0}, MLMultiArrayDataType::Float32);
    EXPECT_EQ(StyleTTS2GlueOps::roundDurations(noClasses), (Durations{1, 1, 1}));
    MLMultiArray noTokens({1, 0, 4}, MLMultiArrayDataType::Float32);
    EXPECT_TRUE(StyleTTS2GlueOps::roundDurations(noTokens).empty());
}

TEST(StyleTTS2GlueOps, ReadsLogitsThroughTheirStrides) {
    const std::vector<Floats> rows = roundingRows();
    // Rows padded to 11 elements, the padding holding values that would change every duration.
    std::vector<float> padded(5 * 11, 100.0f);
    // The same logits stored class-major: element [0, i, j] at j * 5 + i.
    std::vector<float> permuted(5 * 8);
    std::vector<uint16_t> halfPadded(5 * 11, 0x5640);  // 100 in Float16
    MLMultiArray halfReader({1, 5, 8}, MLMultiArrayDataType::Float16);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 8; ++j) {
            padded[i * 11 + j] = rows[i][j];
            permuted[j * 5 + i] = rows[i][j];
            halfReader.setValue({0, i, j}, rows[i][j]);
            // halfReader is contiguous, so [0, i, j] sits at i * 8 + j; its two bytes are the
            // Float16 encoding of the logit, copied into the padded buffer at i * 11 + j.
            std::memcpy(&halfPadded[i * 11 + j], static_cast<uint16_t*>(halfReader.dataPointer()) + i * 8 + j, 2);
        }
    // Strides {55, 11, 1} skip the three padding values after each row of eight.
    const MLMultiArray paddedArray(padded.data(), {1, 5, 8}, MLMultiArrayDataType::Float32, {55, 11, 1});
    // Strides {40, 1, 5} match the class-major placement above.
    const MLMultiArray permutedArray(permuted.data(), {1, 5, 8}, MLMultiArrayDataType::Float32, {40, 1, 5});
    const MLMultiArray halfArray(halfPadded.data(), {1, 5, 8}, MLMultiArrayDataType::Float16, {55, 11, 1});
    for (const MLMultiArray* array : {&paddedArray, &permutedArray, &halfArray})
        EXPECT_EQ(StyleTTS2GlueOps::roundDurations(*array), roundingDurations);
}

TEST(StyleTTS2GlueOps, RefusesLogitsOfAnotherRankOrNotANumber) {
    MLMultiArray flat({1, 12}, MLMultiArrayDataType::Float32);
    // Only rank-3 arrays are accepted, and the message quotes the shape that came in.
    EXPECT_EQ(failureOf([&] { StyleTTS2GlueOps::roundDurations(flat); }),
              "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 12]");
    MLMultiArray four({1, 2, 3, 4}, MLMultiArrayDataType::Float32);
    EXPECT_EQ(failureOf([&] { StyleTTS2GlueOps::roundDurations(four); }),
              "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 2, 3, 4]");

    std::vector<Floats> rows = roundingRows();
    // One NaN fails the whole call as inferenceFailed and names its index, rather than being
    // rounded into a duration.
    rows[2][5] = std::numeric_limits<float>::quiet_NaN();
    try {
        StyleTTS2GlueOps::roundDurations(*contiguous(rows, MLMultiArrayDataType::Float32));
        FAIL() << "NaN rounded";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::inferenceFailed);
        EXPECT_STREQ(error.what(), "StyleTTS2 duration_logits inference failed: logit at [0, 2, 5] is not a number");
    }
}

TEST(StyleTTS2GlueOps, AlignsTokensToFramesAndRepeatsTheirFeatures) {
    // The matrix is tokens by frames, row-major: token i has ones in the frames it covers, so {2,
    // 1, 3} gives three rows of six with ones at frames 0–1, 2 and 3–5.
    const StyleTTS2GlueOps::Alignment alignment = StyleTTS2GlueOps::buildAlignmentMatrix(Durations{2, 1, 3});
    EXPECT_EQ(alignment.totalFrames, 6);
    EXPECT_EQ(alignment.matrix, (Floats{1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1}));

    const StyleTTS2GlueOps::Alignment withEmptyToken = StyleTTS2GlueOps::buildAlignmentMatrix(Durations{1, 0, 1});
    // A zero-duration token keeps its row, all zeros, and covers no frame.
    EXPECT_EQ(withEmptyToken.matrix, (Floats{1, 0, 0, 0, 0, 1}));
    const StyleTTS2GlueOps::Alignment none = StyleTTS2GlueOps::buildAlignmentMatrix(Durations{});
    EXPECT_TRUE(none.matrix.empty());
    EXPECT_EQ(none.totalFrames, 0);

    const Floats features = {1, 2, 3, 4, 5, 6};  // 2 channels × 3 tokens
    // Channels by tokens times the alignment repeats each token's value over its frames: channel
    // 0, {1, 2, 3}, becomes {1, 1, 2, 3, 3, 3}.
    EXPECT_EQ(StyleTTS2GlueOps::matmulAligned(features, 2, 3, alignment.matrix, 6),
              (Floats{1, 1, 2, 3, 3, 3, 4, 4, 5, 6, 6, 6}));
    EXPECT_EQ(StyleTTS2GlueOps::matmulAligned({}, 0, 3, alignment.matrix, 6), Floats{});
    // With no tokens each frame sums nothing and comes out zero: two channels by four frames of 0.
    EXPECT_EQ(StyleTTS2GlueOps::matmulAligned({}, 2, 0, {}, 4), Floats(8, 0.0f));

    // The counts are rows then columns, so 2 by 3 becomes 3 by 2.
    EXPECT_EQ(StyleTTS2GlueOps::transposeLast2D(features, 2, 3), (Floats{1, 4, 2, 5, 3, 6}));
    // Larger than one block of the transposition, in both directions.
    Floats wide(70 * 45);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<float>(i);
    const Floats transposed = StyleTTS2GlueOps::transposeLast2D(wide, 70, 45);
    for (int r = 0; r < 70; ++r)
        for (int c = 0; c < 45; ++c) ASSERT_EQ(transposed[c * 70 + r], wide[r * 45 + c]);
    EXPECT_EQ(StyleTTS2GlueOps::transposeLast2D(transposed, 45, 70), wide);
}

TEST(StyleTTS2GlueOps, ShiftsEveryChannelByOneFrame) {
    // Each channel moves one frame later and repeats its first value: {1, 2, 3, 4} becomes {1, 1,
    // 2, 3}; a single frame stays as it is.
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift(Floats{1, 2, 3, 4, 5, 6, 7, 8}, 2, 4), (Floats{1, 1, 2, 3, 5, 5, 6, 7}));
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift(Floats{9, 8}, 2, 1), (Floats{9, 8}));
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift(Floats{}, 0, 5), Floats{});
}

TEST(StyleTTS2GlueOps, BlendsStylesWithoutFusedMultiplyAdd) {
    Floats predicted(256);
    Floats reference(256);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> values(-3.0f, 3.0f);
    for (int i = 0; i < 256; ++i) {
        predicted[i] = values(random);
        reference[i] = values(random);
    }
    // The first 128 values blend with alpha into ref128 and the last 128 with beta into s128;
    // weights of 1 or 0 give back the predicted or reference halves exactly.
    const auto predictedOnly = StyleTTS2GlueOps::blendStyle(predicted, reference, 1.0f, 1.0f);
    EXPECT_EQ(predictedOnly.ref128, Floats(predicted.begin(), predicted.begin() + 128));
    EXPECT_EQ(predictedOnly.s128, Floats(predicted.begin() + 128, predicted.end()));
    const auto referenceOnly = StyleTTS2GlueOps::blendStyle(predicted, reference, 0.0f, 0.0f);
    EXPECT_EQ(referenceOnly.ref128, Floats(reference.begin(), reference.begin() + 128));
    EXPECT_EQ(referenceOnly.s128, Floats(reference.begin() + 128, reference.end()));

    const float alpha = 0.3f;
    const float beta = 0.7f;
    const auto blended = StyleTTS2GlueOps::blendStyle(predicted, reference, alpha, beta);
    int fusedWouldDiffer = 0;
    for (int i = 0; i < 128; ++i) {
        // Each product stored as a float before the sum, so nothing fuses here.
        volatile float acoustic[2] = {predicted[i] * alpha, (1.0f - alpha) * reference[i]};
        volatile float prosodic[2] = {predicted[128 + i] * beta, (1.0f - beta) * reference[128 + i]};
        EXPECT_EQ(blended.ref128[i], acoustic[0] + acoustic[1]) << i;
        EXPECT_EQ(blended.s128[i], prosodic[0] + prosodic[1]) << i;
        // Counts elements where a fused multiply-add would round differently, so the equality
        // checks above can tell the two apart.
        if (std::fma(predicted[i], alpha, acoustic[1]) != acoustic[0] + acoustic[1]) ++fusedWouldDiffer;
    }
    EXPECT_GT(fusedWouldDiffer, 0) << "the values do not tell fused from separate rounding";
}

TEST(StyleTTS2GlueOps, RefusesBrokenLimitsBeforeAnyOutput) {
    const Floats six(6, 1.0f);
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"negative duration",
         [] {
             StyleTTS2GlueOps::buildAlignmentMatrix(Durations{2, -1});
         }},
        {"frames beyond 32 bits", [] { StyleTTS2GlueOps::buildAlignmentMatrix(Durations{1ll << 31}); }},
        {"frames sum beyond 32 bits",
         [] {
             // Each 2^30 fits alone, but the sum 3 × 2^30 goes beyond 32 bits.
             StyleTTS2GlueOps::buildAlignmentMatrix(Durations{1ll << 30, 1ll << 30, 1ll << 30});
         }},
        {"features length", [&] { StyleTTS2GlueOps::matmulAligned(six, 2, 2, six, 3); }},
        {"alignment length", [&] { StyleTTS2GlueOps::matmulAligned(six, 2, 3, six, 3); }},
        {"negative channels", [&] { StyleTTS2GlueOps::matmulAligned({}, -1, 0, six, 6); }},
        {"transpose length", [&] { StyleTTS2GlueOps::transposeLast2D(six, 4, 2); }},
        {"transpose negative", [&] { StyleTTS2GlueOps::transposeLast2D(six, -2, -3); }},
        {"shift length", [&] { StyleTTS2GlueOps::hifiganShift(six, 2, 2); }},
        {"shift without frames", [] { StyleTTS2GlueOps::hifiganShift({}, 2, 0); }},
        {"short style", [&] { StyleTTS2GlueOps::blendStyle(Floats(255), Floats(256), 0.3f, 0.7f); }},
        {"long reference", [&] { StyleTTS2GlueOps::blendStyle(Floats(256), Floats(257), 0.3f, 0.7f); }},
    };
    // Sizes must match exactly: six values fail as 2 × 2 features, as a 3 × 3 alignment, as a 4 ×
    // 2 transpose and as 2 × 2 shift data; -2 × -3 is refused though its product is six, and two
    // channels with zero frames is refused though the sizes agree.
    for (const auto& [name, call] : cases) EXPECT_THROW(call(), std::invalid_argument) << name;
    // The message names the argument, its count and the required style size.
    EXPECT_EQ(failureOf([] { StyleTTS2GlueOps::blendStyle(Floats(255), Floats(256), 0.3f, 0.7f); }),
              "blendStyle: sPred256 holds 255 values, not the style size = 256");
}
