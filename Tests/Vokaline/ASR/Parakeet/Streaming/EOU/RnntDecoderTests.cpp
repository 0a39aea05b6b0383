/*
 * Tests RnntDecoder against scripted models, where each ScriptedFrames script fixes, per encoder
 * frame, what the joint answers before a token is fed (slot A) and after it (slot B). The expected
 * token ids, token frames and end-of-utterance flag can therefore be traced from the script by
 * hand. stateOf reads the decoder's hidden state, cell state and last token, and countedState
 * builds the state expected after a known number of adopted prediction runs. The tests cover skip
 * and valid-frame bounds, the two-token limit per frame, stopping at end of utterance, the fused
 * single-model path, rolling back on a failed call, encoder memory layouts and element types,
 * rejected encoder shapes, and reset.
 */
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/ScriptedTdtModels.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/RnntDecoder.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/RnntDecoderError.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/StreamingModels.h"

#include <functional>

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using vokaline::testing::JointAnswer;
using vokaline::testing::ScriptedFrames;
using vokaline::testing::scriptedTdtModel;
using vokaline::testing::streamingModel;
using vokaline::testing::valuesOf;

namespace {

// The decoder's own blank and end-of-utterance ids, so that scripts name the same values the
// decoder checks for.
constexpr int rnntBlank = RnntDecoder::blankId;
constexpr int eou = RnntDecoder::eouId;

// Slot A answers the token; slot B (after the token was fed) the given follow-up.
JointAnswer answer(int token) { return {token, 0.9f, 0}; }

// Every frame answers blank in both slots unless set later, so only the frames a test sets can
// emit.
ScriptedFrames rnntFrames(int64_t count) { return ScriptedFrames(count, 512, rnntBlank); }

// Frame f answers 100 + f once, then blank.
ScriptedFrames oneTokenPerFrame(int64_t count) {
    ScriptedFrames script = rnntFrames(count);
    // Token 100 + f lets a test recover the emitting frame as token - 100, which
    // DecodesTheValidFramesOnly uses to check tokenFrames.
    for (int64_t f = 0; f < count; ++f) script.set(f, answer(100 + static_cast<int>(f)), answer(rnntBlank));
    return script;
}

// Both models default to the scripted pair; any other name is loaded through streamingModel.
RnntDecoder referenceDecoder(const std::string& decoder = "Decoder1", const std::string& joint = "Joint512") {
    const auto load = [](const std::string& name) {
        // rfind with position 0 is a prefix test, so "Decoder1" and any name starting with it are
        // scripted, while Joint512 must match exactly.
        return name.rfind("Decoder1", 0) == 0 || name == "Joint512" ? scriptedTdtModel(name) : streamingModel(name);
    };
    return RnntDecoder(load(decoder), load(joint));
}

// The decoder's recurrent state as plain values; the defaulted == compares hidden, cell and last
// token together.
struct State {
    std::vector<float> hidden;
    std::vector<float> cell;
    int32_t lastToken;
    bool operator==(const State&) const = default;
};

State stateOf(const RnntDecoder& decoder) {
    return {valuesOf(decoder.hState()), valuesOf(decoder.cState()), decoder.lastToken()};
}

// The scripted prediction network adds 1 to h at every run and puts the fed token in c.
State countedState(float runs, float fedToken, int32_t lastToken) {
    // hState has shape {1, 1, 640}, hence 640 values each. For example, countedState(2, 100, 101)
    // means two adopted runs, the last of which fed 100, with 101 as the last token.
    return {std::vector<float>(640, runs), std::vector<float>(640, fedToken), lastToken};
}

// Frames before skip and at or after valid are never decoded; a valid count beyond the 5 frames,
// or no count at all, stops at the last frame.
TEST(RnntDecoder, DecodesTheValidFramesOnly) {
    struct Case {
        const char* name;
        int64_t skip;
        std::optional<int64_t> valid;
        std::vector<int64_t> tokens;
    };
    // "skip at the end frame" starts at frame 2 with valid 2, so no frame is left; "skip past the
    // end" starts at frame 7 of 5.
    const std::vector<Case> cases = {
        {"valid 2", 0, 2, {100, 101}},
        {"valid 16", 0, 16, {100, 101, 102, 103, 104}},
        {"valid absent", 0, std::nullopt, {100, 101, 102, 103, 104}},
        {"skip 3", 3, std::nullopt, {103, 104}},
        {"skip at the end frame", 2, 2, {}},
        {"skip past the end", 7, std::nullopt, {}},
    };
    const auto encoder = oneTokenPerFrame(5).array();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RnntDecoder decoder = referenceDecoder();
        const DecodeResult result = decoder.decodeWithEOU(*encoder, c.skip, c.valid);
        EXPECT_EQ(result.tokenIds, c.tokens);
        std::vector<int64_t> rnntFrames;
        // Each oneTokenPerFrame token encodes its frame, so the expected frames follow from the
        // expected tokens.
        for (const int64_t token : c.tokens) rnntFrames.push_back(token - 100);
        EXPECT_EQ(result.tokenFrames, rnntFrames);
        EXPECT_FALSE(result.eouDetected);
    }
}

// Frame 1 is set with a single answer and yields 300 even after 300 was fed. Only the decoder's
// limit ends the frame, after two emissions; frame 2 then answers blank.
TEST(RnntDecoder, AFrameThatNeverAnswersBlankEmitsTwoTokens) {
    RnntDecoder decoder = referenceDecoder();
    const auto encoder = rnntFrames(3).set(1, answer(300)).array();
    const DecodeResult result = decoder.decodeWithEOU(*encoder);
    EXPECT_EQ(result.tokenIds, (std::vector<int64_t>{300, 300}));
    EXPECT_EQ(result.tokenFrames, (std::vector<int64_t>{1, 1}));
    // Two adopted steps: the first fed the blank, the second 300.
    EXPECT_EQ(stateOf(decoder), countedState(2, 300, 300));
}

// Frame 0 emits 100 and then blank. Frame 1 emits 101, and once 101 is fed it answers eou, which
// is not added to tokenIds and stops decoding.
TEST(RnntDecoder, EndOfUtteranceStopsWithoutTakingTheStep) {
    RnntDecoder decoder = referenceDecoder();
    ScriptedFrames script = rnntFrames(4);
    script.set(0, answer(100), answer(rnntBlank)).set(1, answer(101), answer(eou));
    // Frames 2 and 3 would emit 200 and 201 if decoding went on past the end of utterance.
    script.set(2, answer(200)).set(3, answer(201));
    const DecodeResult result = decoder.decodeWithEOU(*script.array());
    EXPECT_EQ(result.tokenIds, (std::vector<int64_t>{100, 101}));
    EXPECT_EQ(result.tokenFrames, (std::vector<int64_t>{0, 1}));
    EXPECT_TRUE(result.eouDetected);
    // Frames 2 and 3 never ran: the state is that of the step which emitted 101.
    EXPECT_EQ(stateOf(decoder), countedState(2, 100, 101));

    // The next call feeds 101, so the frame answers slot B.
    const DecodeResult next = decoder.decodeWithEOU(*rnntFrames(1).set(0, answer(101), answer(555)).array());
    // 555 can only come from slot B, so it shows that the pending 101 was fed at the start of the
    // next call.
    EXPECT_EQ(next.tokenIds.front(), 555);
    EXPECT_FALSE(next.eouDetected);
}

TEST(RnntDecoder, OnlyTheLastStepOfThePredictionOutputFeedsTheJoint) {
    const auto encoder = oneTokenPerFrame(4).array();
    // Only Decoder1 is scripted here; the other two names load through streamingModel via
    // referenceDecoder's prefix test.
    for (const char* name : {"Decoder1", "DecoderTime3", "DecoderTime3Padded"}) {
        SCOPED_TRACE(name);
        RnntDecoder decoder = referenceDecoder(name);
        // A wrong step would never match slot A, so every frame would emit twice.
        EXPECT_EQ(decoder.decodeWithEOU(*encoder).tokenIds, (std::vector<int64_t>{100, 101, 102, 103}));
    }
}

TEST(RnntDecoder, TheFusedModelIsTheOnlyOneCalled) {
    const auto prediction = scriptedTdtModel("Decoder1");
    const auto joint = scriptedTdtModel("Joint512");
    const auto fused = streamingModel("Fused512");
    RnntDecoder reference(prediction, joint);
    RnntDecoder decoder(prediction, joint, fused);
    ScriptedFrames script = oneTokenPerFrame(4);
    script.set(2, answer(300));  // two tokens there
    const auto encoder = script.array();
    const DecodeResult expected = reference.decodeWithEOU(*encoder);
    // The reference decode above ran the prediction and joint models, so the counts are cleared
    // and the checks below measure only the fused decoder.
    for (const auto& model : {prediction, joint, fused}) model->resetPredictionCount();
    const DecodeResult result = decoder.decodeWithEOU(*encoder);
    EXPECT_EQ(result.tokenIds, expected.tokenIds);
    EXPECT_EQ(result.tokenFrames, expected.tokenFrames);
    // The fused path must leave the same hidden state, cell state and last token as the two-model
    // path, not just the same tokens.
    EXPECT_EQ(stateOf(decoder), stateOf(reference));
    EXPECT_EQ(fused->predictionCount(), 8u);  // token then blank on three frames, two tokens on one
    EXPECT_EQ(prediction->predictionCount() + joint->predictionCount(), 0u);
}

// In the trap script, frame 0 emits 77 and frame 1 answers 78. Each failing joint breaks on the
// step after 77 is emitted, so the error arrives after some of the chunk has already decoded.
TEST(RnntDecoder, AFailedCallLeavesTheStateAsItWas) {
    const auto prediction = scriptedTdtModel("Decoder1");
    const auto encoderBefore = oneTokenPerFrame(2).array();
    // Frame 0 emits 77; the step that feeds 77 fails.
    const auto trap = rnntFrames(2).set(0, answer(77), answer(rnntBlank)).set(1, answer(78)).array();
    struct Case {
        const char* joint;
        std::function<void(const std::exception&)> check;
    };
    const std::vector<Case> cases = {
        {"Joint512NoTokenId",
         [](const std::exception& error) {
             const auto* missing = dynamic_cast<const RnntDecoderError*>(&error);
             ASSERT_NE(missing, nullptr);
             EXPECT_EQ(missing->kind(), RnntDecoderError::Kind::missingOutput);
             EXPECT_STREQ(error.what(), "RNNT decoder missing expected output: token_id");
         }},
        {"Joint512FailsOn77",
         [](const std::exception& error) { EXPECT_NE(dynamic_cast<const coreml::MLModelError*>(&error), nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.joint);
        RnntDecoder failing(prediction, streamingModel(c.joint));
        try {
            failing.decodeWithEOU(*trap);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            c.check(error);
        }
        // Frame 0 had already emitted 77, yet nothing of this call remains: the state is the
        // initial zero state with blank.
        EXPECT_EQ(stateOf(failing), countedState(0, 0, rnntBlank));
    }
    // From a state of its own: 77 is emitted, then the step feeding it fails.
    RnntDecoder retried(prediction, streamingModel("Joint512FailsOn77"));
    retried.decodeWithEOU(*encoderBefore);
    const State before = stateOf(retried);
    // The state advances only on steps that emit a token. Here there are two such steps, the one
    // feeding blank and the one feeding 100, and 101 is left as the last token.
    EXPECT_EQ(before, countedState(2, 100, 101));
    EXPECT_THROW(retried.decodeWithEOU(*trap), coreml::MLModelError);
    EXPECT_EQ(stateOf(retried), before);
    // So a retry with a working joint decodes the chunk as a first try does.
    RnntDecoder fresh = referenceDecoder();
    fresh.decodeWithEOU(*encoderBefore);
    EXPECT_EQ(stateOf(fresh), before);
    // Starting from 101, frame 0 answers 77 and then blank. Frame 1 is set with one answer, like
    // frame 1 in the 300 test, so it emits 78 twice.
    EXPECT_EQ(fresh.decodeWithEOU(*trap).tokenIds, (std::vector<int64_t>{77, 78, 78}));
}

// The same frames in another element type and layout, as a caller-memory view.
struct Layout {
    const char* name;
    MLMultiArrayDataType type;
    bool timeMajor;      // memory ordered [T][D] under the [1, D, T] view
    int64_t rowPadding;  // extra elements after each row in memory
};

// Copies source into a [1, D, T] view whose memory order, row padding and element type come from
// layout. The elements are addressed through explicit strides over the buffer last added to
// memory.
std::shared_ptr<MLMultiArray> relaid(const MLMultiArray& source, const Layout& layout,
                                     std::vector<std::vector<char>>& memory) {
    const int64_t d = source.shape()[1], t = source.shape()[2];
    // inner is the length of a contiguous row in memory; outer is the number of rows.
    const int64_t inner = layout.timeMajor ? d : t, outer = layout.timeMajor ? t : d;
    const int64_t row = inner + layout.rowPadding;
    // The size is counted in elements. For example, time-major with D = 512, T = 5 and padding 5
    // gives rows of 517 and 517 * 5 = 2585 elements.
    const size_t size = static_cast<size_t>(row * outer);
    // 8 bytes per element fits the widest element type used here, double. Moving inner vectors
    // when memory grows keeps their heap buffers in place, so earlier views still point at live
    // data.
    auto& bytes = memory.emplace_back(size * 8, char(0x7f));  // padding holds garbage
    const std::vector<int64_t> strides =
        layout.timeMajor ? std::vector<int64_t>{row * outer, 1, row} : std::vector<int64_t>{row * outer, row, 1};
    auto view = std::make_shared<MLMultiArray>(bytes.data(), std::vector<int64_t>{1, d, t}, layout.type, strides);
    for (int64_t i = 0; i < d; ++i)
        for (int64_t j = 0; j < t; ++j) view->setValue({0, i, j}, source.value({0, i, j}));
    return view;
}

TEST(RnntDecoder, EncoderOutputsOfAnyLayoutAndTypeDecodeAlike) {
    ScriptedFrames script = oneTokenPerFrame(5);
    script.set(3, answer(300));
    const auto contiguous = script.array();
    // The contiguous float32 array gives the reference tokens; frame 3 emits two tokens, so the
    // result depends on the decoder's per-frame limit as well as on the layout.
    const std::vector<int64_t> expected = referenceDecoder().decodeWithEOU(*contiguous).tokenIds;
    const std::vector<Layout> layouts = {
        {"permuted", MLMultiArrayDataType::Float32, true, 0},
        {"padded", MLMultiArrayDataType::Float32, false, 3},
        {"permuted and padded", MLMultiArrayDataType::Float32, true, 5},
        {"float16", MLMultiArrayDataType::Float16, true, 2},
        {"double", MLMultiArrayDataType::Double, false, 1},
        {"int32", MLMultiArrayDataType::Int32, true, 0},
    };
    std::vector<std::vector<char>> memory;
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        EXPECT_EQ(referenceDecoder().decodeWithEOU(*relaid(*contiguous, layout, memory)).tokenIds, expected);
    }
}

// Returns the ASRError message, or "no error". A rejected array must leave the decoder in its
// initial state.
TEST(RnntDecoder, RefusesEncoderOutputsItCannotRead) {
    const auto failure = [](const MLMultiArray& encoder) {
        RnntDecoder decoder = referenceDecoder();
        try {
            decoder.decodeWithEOU(encoder);
        } catch (const ASRError& error) {
            EXPECT_EQ(stateOf(decoder), countedState(0, 0, rnntBlank));
            return std::string(error.what());
        }
        return std::string("no error");
    };
    // A 2-D array without the leading batch axis is rejected.
    EXPECT_EQ(failure(MLMultiArray({512, 5}, MLMultiArrayDataType::Float32)),
              "ASR processing failed: RNNT decoder: unsupported encoder output (shape [512, 5], type 65568)");
    // A batch of 2 is rejected as well.
    EXPECT_EQ(failure(MLMultiArray({2, 512, 5}, MLMultiArrayDataType::Int32)),
              "ASR processing failed: RNNT decoder: unsupported encoder output (shape [2, 512, 5], type 131104)");
}

TEST(RnntDecoder, ResetStateGoesBackToZeroAndBlank) {
    RnntDecoder decoder = referenceDecoder();
    decoder.decodeWithEOU(*oneTokenPerFrame(3).array());
    // The state must be non-initial first, or the reset below would prove nothing.
    ASSERT_NE(stateOf(decoder), countedState(0, 0, rnntBlank));
    decoder.resetState();
    // Reset keeps the state's shape and element type as well as zeroing it.
    EXPECT_EQ(decoder.hState().shape(), (std::vector<int64_t>{1, 1, 640}));
    EXPECT_EQ(decoder.cState().dataType(), MLMultiArrayDataType::Float32);
    EXPECT_EQ(stateOf(decoder), countedState(0, 0, rnntBlank));
}

}  // namespace
