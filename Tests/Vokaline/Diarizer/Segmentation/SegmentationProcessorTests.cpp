/*
 * Checks that SegmentationProcessor::getSegments gives the model exactly one window of audio and
 * turns its per-frame powerset scores into three speaker-activity values. The tests use scripted
 * fixture models. One echoes its input so the padding can be inspected. Others take their score
 * table from the window's samples, and others answer with outputs of the wrong name, shape or
 * type. Decoding is checked through the model path and through the static optimized and fallback
 * converters, which must agree frame by frame. Refusals are checked by their whole message.
 */
#include "Vokaline/Diarizer/DiarizerTestSupport.h"
#include "Vokaline/Diarizer/OnlineDiarizerFixtures.h"
#include "Vokaline/Diarizer/Segmentation/SegmentationProcessor.h"
#include "Vokaline/Shared/DiarizerError.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace vokaline;
namespace online = vokaline::test::online;

namespace {

// A window whose first samples are the scripted model's score table: frame f,
// class c at sample 7f + c.
std::vector<float> scriptedWindow(const std::vector<std::vector<float>>& scores, size_t length = 160000) {
    // The default length equals the 160000-sample window the tests pass to getSegments, so the
    // table reaches the model without padding or cutting.
    std::vector<float> window(length, 0.0f);
    for (size_t f = 0; f < scores.size(); ++f)
        for (size_t c = 0; c < scores[f].size(); ++c) window[7 * f + c] = scores[f][c];
    return window;
}

// Per frame: its scores and the speakers they should make active.
struct DecodingCase {
    std::vector<float> scores;
    std::vector<float> active;
};
// Expected decoding, one row per frame. Class 0 is nobody, classes 1 and 3 give speakers 0 and 2,
// class 4 gives speakers 0 and 1, and class 6 gives speakers 1 and 2. On a tie the lower class
// index is taken. A NaN in class 0 still gives nobody, although class 2 holds the largest readable
// score.
const std::vector<DecodingCase> decodingCases = {
    {{5, 1, 1, 1, 1, 1, 1}, {0, 0, 0}},  // class 0: nobody
    {{0, 0, 0, 0, 9, 1, 1}, {1, 1, 0}},  // class 4
    {{0, 0, 0, 0, 1, 1, 9}, {0, 1, 1}},  // class 6
    {{0, 3, 3, 0, 0, 0, 0}, {1, 0, 0}},  // classes 1 and 2 tied: the lower wins
    {{0, 0, 0, 2, 0, 2, 0}, {0, 0, 1}},  // 3 and 5 tied
    {{NAN, 1, 2, 0, 0, 0, 0}, {0, 0, 0}},
};

}  // namespace

TEST(SegmentationProcessor, TheModelSeesTheSliceThenZerosAndAlwaysTheWindowSize) {
    const auto model = online::segmentationModel("ScriptedEcho");
    const SegmentationProcessor processor;
    // 64000 samples must be padded with zeros up to the window and 200000 must be cut to it;
    // either way the model input has shape [1, 1, 160000].
    for (const size_t length : {size_t{64000}, size_t{200000}}) {
        std::vector<float> slice(length);
        // Samples run from 1 to 1000 and are never zero, so any zero in the echo can only come
        // from padding.
        for (size_t i = 0; i < length; ++i) slice[i] = 1.0f + static_cast<float>(i % 1000);
        const auto result = processor.getSegments(slice, *model, 160000);
        const auto echo = result.featureProvider->featureValue("audio_echo")->shapedArrayValue<float>();
        ASSERT_TRUE(echo);
        ASSERT_EQ(echo->shape, (std::vector<int64_t>{1, 1, 160000}));
        for (size_t i = 0; i < 160000; ++i) {
            ASSERT_EQ(echo->scalars[i], i < length ? slice[i] : 0.0f) << "length " << length << ", sample " << i;
        }
        // One window in gives one segment list, 589 frames long whatever the slice length.
        EXPECT_EQ(result.segments.size(), 1u);
        EXPECT_EQ(result.segments[0].size(), 589u);
    }
}

TEST(SegmentationProcessor, DecodesThePowersetClassesOfEveryFrame) {
    std::vector<std::vector<float>> table;
    for (const auto& decoding : decodingCases) table.push_back(decoding.scores);
    const SegmentationProcessor processor;
    // Through the model (plain and with padded output strides) and both decoders.
    for (const char* name : {"Scripted", "ScriptedPaddedStrides"}) {
        const auto segments =
            processor.getSegments(scriptedWindow(table), *online::segmentationModel(name), 160000).segments;
        for (size_t f = 0; f < decodingCases.size(); ++f)
            EXPECT_EQ(segments[0][f], decodingCases[f].active) << name << ", frame " << f;
        // Frames past the table have all-zero scores; with every class tied, the lower-index rule
        // picks class 0, so nobody is active.
        for (size_t f = decodingCases.size(); f < 589; ++f)
            ASSERT_EQ(segments[0][f], (std::vector<float>{0, 0, 0})) << name << ", frame " << f;
    }
    const ANEMemoryOptimizer optimizer;
    const auto optimized = SegmentationProcessor::powersetConversionOptimized(table, optimizer);
    const auto fallback = SegmentationProcessor::powersetConversionFallback(table);
    for (size_t f = 0; f < decodingCases.size(); ++f) {
        EXPECT_EQ(optimized[0][f], decodingCases[f].active) << f;
        EXPECT_EQ(fallback[0][f], decodingCases[f].active) << f;
    }
    // An empty frame decodes as nobody, and a frame with only two scores picks class 1 (score 1
    // over 0), which is speaker 0.
    const std::vector<std::vector<float>> withoutScores = {{}, {0, 1}};
    for (const auto& decoded : {SegmentationProcessor::powersetConversionOptimized(withoutScores, optimizer),
                                SegmentationProcessor::powersetConversionFallback(withoutScores)}) {
        EXPECT_EQ(decoded[0][0], (std::vector<float>{0, 0, 0}));
        EXPECT_EQ(decoded[0][1], (std::vector<float>{1, 0, 0}));
    }
}

// Each fixture model answers with an output the processor refuses: a missing segments output, a
// class count other than seven, a rank other than three, a batch other than one, or an element
// type it does not read.
TEST(SegmentationProcessor, RefusesOutputsItCannotReadSafely) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"LogProbs", "Processing failed: Missing segments output from segmentation model"},
        {"NineClasses", "Processing failed: Unexpected segmentation output shape [1, 589, 9]"},
        {"Rank2", "Processing failed: Unexpected segmentation output shape [589, 7]"},
        {"Rank4", "Processing failed: Unexpected segmentation output shape [1, 589, 7, 1]"},
        {"ClaimsThirtyTwo", "Processing failed: Unexpected segmentation output shape [32, 589, 7]"},
        {"Float16", "Processing failed: Unsupported segmentation output data type 65552"},
    };
    const SegmentationProcessor processor;
    std::vector<std::vector<float>> table(589, std::vector<float>(9, 0.0f));
    for (auto& frame : table) frame[8] = 1.0f;  // a ninth class, were it ever read
    const auto window = scriptedWindow(table);
    for (const auto& [name, message] : cases) {
        const auto model = online::segmentationModel(name);
        // diarizerFailure runs the call and returns the text of the error it raises, so each row
        // compares the whole message.
        EXPECT_EQ(test::diarizerFailure([&] { processor.getSegments(window, *model, 160000); }), message) << name;
    }
}
