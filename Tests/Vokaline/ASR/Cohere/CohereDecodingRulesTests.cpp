/*
 * Table-driven checks of the static decoding helpers in CoherePipeline. They cover the repetition
 * penalty and no-repeat n-gram rules, which edit a logits vector in place, and the arg max that
 * skips NaN. They also cover reading logits from MLMultiArray storage of any element type and
 * stride, the self- and cross-attention masks, and the mapping from mel frames to encoder frames.
 * The last two are token-to-text conversion with byte fallback and the merge of two overlapping
 * token streams. The helpers in the anonymous namespace take their vector by value, so an in-place
 * rule can be checked against a returned copy.
 */
#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/ONNX/Float16.h"
#include "Vokaline/ASR/Cohere/CoherePipeline.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Int32Ids = std::vector<int32_t>;

namespace {

std::vector<float> penalised(std::vector<float> logits, const Int32Ids& history, float penalty) {
    CoherePipeline::applyRepetitionPenalty(logits, history, penalty);
    return logits;
}

std::vector<float> blocked(std::vector<float> logits, const Int32Ids& history, int n) {
    CoherePipeline::applyNoRepeatNgram(logits, history, n);
    return logits;
}

// Fills a fresh vector, so the result holds only what copyLogitsFloat32 wrote; the mask tests
// reuse it to read their arrays.
std::vector<float> valuesOfArray(const MLMultiArray& array) {
    std::vector<float> result;
    CoherePipeline::copyLogitsFloat32(array, result);
    return result;
}

// The value a blocked logit is expected to hold after applyNoRepeatNgram.
constexpr float no = -1e9f;

}  // namespace

TEST(CohereDecodingRules, RepetitionPenalty) {
    struct Case {
        std::vector<float> logits;
        Int32Ids history;
        float penalty;
        std::vector<float> expected;
    };
    // With penalty 2 the first case halves the positive logit of id 0 (4 to 2) and doubles the
    // negative one of id 1 (−4 to −8). A zero logit stays zero under any penalty, and a repeated
    // id is penalised only once.
    const Case cases[] = {
        {{4, -4, 3, 1}, {0, 1}, 2, {2, -8, 3, 1}},
        {{4, -4, 3, 1}, {0, 0, 0}, 2, {2, -4, 3, 1}},      // once per distinct id
        {{4, -4, 3, 1}, {7, -1, 3}, 2, {4, -4, 3, 0.5f}},  // ids outside the logits are ignored
        {{4, -4, 3, 1}, {0, 1}, 1, {4, -4, 3, 1}},         // 1 is off
        {{4, -4, 3, 1}, {}, 2, {4, -4, 3, 1}},
        {{0, -4, 3, 1}, {0}, 0.5f, {0, -4, 3, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(penalised(c.logits, c.history, c.penalty), c.expected);
}

TEST(CohereDecodingRules, NoRepeatNgram) {
    const std::vector<float> flat(6, 1.0f);
    struct Case {
        Int32Ids history;
        int n;
        std::vector<float> expected;
    };
    // Six flat logits make each blocked id show as no. With n = 1 every id in the history is
    // blocked. With n = 2 the key is the last id, 2, and the ids that followed its earlier
    // occurrences, 4 and 5, are blocked. An n of 0, an empty history and a history shorter than n
    // − 1 block nothing.
    const Case cases[] = {
        {{1, 3, 3}, 1, {1, no, 1, no, 1, 1}},
        {{2, 4, 2, 5, 2}, 2, {1, 1, 1, 1, no, no}},  // what followed the earlier 2s
        {{2, 4, 2}, 3, {1, 1, 1, 1, 1, 1}},          // key (4, 2) never seen before
        {{2, 4, 2, 4}, 3, {1, 1, no, 1, 1, 1}},      // (2, 4) was followed by 2
        {{2, 9, 2}, 2, {1, 1, 1, 1, 1, 1}},          // 9 lies outside the logits
        {{1, 2}, 0, {1, 1, 1, 1, 1, 1}},
        {{1}, 3, {1, 1, 1, 1, 1, 1}},  // history shorter than n − 1
        {{}, 1, {1, 1, 1, 1, 1, 1}},
    };
    // Streaming n labels a failing case.
    for (const Case& c : cases) EXPECT_EQ(blocked(flat, c.history, c.n), c.expected) << c.n;
}

TEST(CohereDecodingRules, ArgMaxSkipsNaN) {
    const float nan = std::nanf("");
    // Ties go to the first index: the 3 at index 1 beats the one at index 2.
    EXPECT_EQ(CoherePipeline::argMax(std::vector<float>{1, 3, 3, 2}), 1);
    EXPECT_EQ(CoherePipeline::argMax(std::vector<float>{nan, 1, nan, 5, 5}), 3);
    // −∞ is an ordinary value, not skipped, so the first one wins; only an all-NaN row gives
    // nullopt.
    EXPECT_EQ(CoherePipeline::argMax(std::vector<float>{-INFINITY, nan, -INFINITY}), 0);
    EXPECT_EQ(CoherePipeline::argMax(std::vector<float>{nan, nan}), std::nullopt);

    // Rows long enough for whole vectors, with the peak repeated and NaN between.
    std::vector<float> row(1003);
    // Every third element is NaN and the rest are i mod 7, at most 6. The 9s planted at 701 and
    // 905, both off the NaN positions, are the peak, and the earlier one must be chosen.
    for (size_t i = 0; i < row.size(); ++i) row[i] = i % 3 == 0 ? nan : static_cast<float>(i % 7);
    row[701] = 9;
    row[905] = 9;
    EXPECT_EQ(CoherePipeline::argMax(row), 701);
    // Index 1002 is a multiple of 3 and so was NaN; as the last element it now holds the unique
    // maximum.
    row[1002] = 10;
    EXPECT_EQ(CoherePipeline::argMax(row), 1002);
    std::vector<float> empty(1000, nan);
    EXPECT_EQ(CoherePipeline::argMax(empty), std::nullopt);
    // A single −∞ among NaNs still counts as a value.
    empty[517] = -INFINITY;
    EXPECT_EQ(CoherePipeline::argMax(empty), 517);
}

TEST(CohereDecodingRules, LogitsReadAnyTypeAndLayout) {
    // Half-precision bits are written straight into the buffer. 1.5, −2 and 7 are exact in half
    // precision, so exact equality holds after conversion to float.
    MLMultiArray half({1, 1, 3}, MLMultiArrayDataType::Float16);
    const uint16_t bits[] = {onnxgraph::floatToHalf(1.5f), onnxgraph::floatToHalf(-2), onnxgraph::floatToHalf(7)};
    std::copy(std::begin(bits), std::end(bits), static_cast<uint16_t*>(half.dataPointer()));
    EXPECT_EQ(valuesOfArray(half), (std::vector<float>{1.5f, -2, 7}));

    // A stride of 2 over six doubles must read elements 0, 2 and 4 and skip each 99.
    double storage[] = {1, 99, 2, 99, 3, 99};
    const MLMultiArray strided(storage, {3}, MLMultiArrayDataType::Double, {2});
    EXPECT_EQ(valuesOfArray(strided), (std::vector<float>{1, 2, 3}));
}

TEST(CohereDecodingRules, AttentionMasks) {
    for (const auto type : {MLMultiArrayDataType::Float16, MLMultiArrayDataType::Float32}) {
        // For step 3 the fixed mask spans 108 positions, with positions 0 to 3 open at 0 and the
        // rest at −10000; the growing mask has step + 1 = 4 open positions. Both element types
        // give the same values.
        const auto fixed = CoherePipeline::buildSelfAttentionMask(3, true, type);
        EXPECT_EQ(fixed->shape(), (std::vector<int64_t>{1, 1, 1, 108}));
        EXPECT_EQ(fixed->dataType(), type);
        for (int64_t i = 0; i < 108; ++i) ASSERT_EQ(fixed->value(i), i <= 3 ? 0.0 : -10000.0) << i;

        const auto growing = CoherePipeline::buildSelfAttentionMask(3, false, type);
        EXPECT_EQ(growing->shape(), (std::vector<int64_t>{1, 1, 1, 4}));
        for (int64_t i = 0; i < 4; ++i) EXPECT_EQ(growing->value(i), 0.0);

        // A cross mask of length 6 with 4 valid frames opens the first four; with 5 valid of
        // length 3 it stays fully open.
        const auto cross = CoherePipeline::buildCrossAttentionMask(6, 4, type);
        EXPECT_EQ(cross->shape(), (std::vector<int64_t>{1, 1, 1, 6}));
        EXPECT_EQ(valuesOfArray(*cross), (std::vector<float>{0, 0, 0, 0, -10000, -10000}));
        EXPECT_EQ(valuesOfArray(*CoherePipeline::buildCrossAttentionMask(3, 5, type)), (std::vector<float>(3, 0.0f)));
    }
}

TEST(CohereDecodingRules, EncoderValidFrames) {
    struct Case {
        int featureLength, encoderSeqLen, expected;
    };
    // The cases fit ceil(featureLength × 438 / 3500), capped at encoderSeqLen and then raised to
    // at least 1. For example, 1000 gives 125.1, so 126; 1750 gives exactly 219; 3500 with 400 is
    // capped at 400; 8 with 0 gives 1.
    for (const Case& c : {Case{3500, 438, 438}, Case{1, 438, 1}, Case{0, 438, 1}, Case{1000, 438, 126},
                          Case{1750, 438, 219}, Case{3500, 400, 400}, Case{8, 0, 1}})
        EXPECT_EQ(CoherePipeline::encoderValidFrames(c.featureLength, c.encoderSeqLen, 3500, 438), c.expected)
            << c.featureLength << " of " << c.encoderSeqLen;
}

TEST(CohereDecodingRules, TokensToText) {
    // Ids 0, 2, 3 and 99 are absent; 8, 9 and 14 are byte tokens, while 12 and 13 only look like
    // them.
    const Vocabulary vocabulary{
        {1, "\u2581one"}, {4, "\u2581four"}, {5, "\u2581word"},    {6, "<|en|>"},  {7, ""},         {8, "<0xC3>"},
        {9, "<0xA9>"},    {10, "t\u00e9"},   {11, "\u2581\t x\n"}, {12, "<0xZZ>"}, {13, "<0x41>x"}, {14, "<0x41>"}};
    struct Case {
        Int32Ids ids;
        std::string expected;
    };
    // The word marker becomes a space, which is trimmed at the start of the text. A byte with no
    // completing byte gives U+FFFD, and the next byte token then starts afresh. In the sixth case
    // ids 1 and 4 are dropped although the vocabulary holds them, as are the tag 6, the empty 7
    // and the unknown 99.
    const Case cases[] = {
        {{}, ""},
        {{5}, "word"},
        {{8, 9, 10}, "\u00e9t\u00e9"},
        {{5, 8}, "word\uFFFD"},
        {{5, 8, 14, 10}, "word\uFFFDAt\u00e9"},
        {{0, 1, 2, 3, 4, 6, 7, 99, 5}, "word"},
        {{5, 11}, "word \t x\n"},  // line breaks are kept, only spaces and tabs are trimmed
        {{12, 13}, "<0xZZ><0x41>x"},
    };
    for (const Case& c : cases) EXPECT_EQ(CoherePipeline::convertTokensToText(c.ids, vocabulary), c.expected);
    // Lower-case hex is accepted; a single hex digit is not a byte token.
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0xff>"), 0xff);
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0x1>"), std::nullopt);
}

TEST(CohereDecodingRules, MergeTokenStreams) {
    struct Case {
        Int32Ids prefix, suffix;
        int window, minMatch;
        Int32Ids expected;
    };
    // With minMatch 3 the suffix head 4 5 6 matches the prefix tail, and only 7 8 is appended.
    // With minMatch 4 no run is long enough, so the streams are joined whole. In every case the
    // suffix resumes right after the matched run.
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6}, {4, 5, 6, 7, 8}, 32, 3, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{1, 2, 3, 4, 5, 6}, {4, 5, 6, 7, 8}, 32, 4, {1, 2, 3, 4, 5, 6, 4, 5, 6, 7, 8}},
        // Two runs of two: the one earlier in the prefix's tail wins.
        {{7, 8, 1, 5, 6, 1}, {5, 6, 9, 7, 8, 3}, 32, 2, {7, 8, 1, 5, 6, 1, 3}},
        // The prefix is never shortened, even when the run lies in its middle.
        {{1, 2, 3, 9, 9}, {1, 2, 3, 4}, 32, 3, {1, 2, 3, 9, 9, 4}},
        {{}, {1, 2}, 32, 4, {1, 2}},
        {{1, 2}, {}, 32, 4, {1, 2}},
        {{1, 2, 3}, {9, 3, 8}, 32, 1, {1, 2, 3, 8}},
        {{1, 2, 3}, {9, 3, 8}, 32, 2, {1, 2, 3, 9, 3, 8}},
        // The window limits the search to the tail and the head.
        {{4, 5, 6, 1, 1}, {4, 5, 6, 7}, 2, 2, {4, 5, 6, 1, 1, 4, 5, 6, 7}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CoherePipeline::mergeTokenStreams(c.prefix, c.suffix, c.window, c.minMatch), c.expected);
}
