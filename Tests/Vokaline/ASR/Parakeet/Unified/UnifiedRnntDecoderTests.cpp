/*
 * Tests the greedy RNN-T decoder over scripted decoder and joint models whose prediction counts
 * can be read back. Frames are scripted per slot: the joint model answers slot A and, once that
 * token has been fed, slot B. This makes emissions, step counts and state values exact. The tests
 * cover when state is committed, splitting a range across calls, the per-frame symbol limit,
 * encoder layouts and types, and rejecting bad input before any model call. They also check that
 * the state is restored on every failure.
 */
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/ScriptedTdtModels.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/StreamingModels.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedRnntDecoder.h"

#include <set>

#include <gtest/gtest.h>

using namespace vokaline;
using vokaline::testing::JointAnswer;
using vokaline::testing::ScriptedFrames;
using vokaline::testing::scriptedTdtModel;
using vokaline::testing::streamingModel;
using vokaline::testing::valuesOf;
using Emission = UnifiedRnntDecoder::Emission;
using Emissions = std::vector<Emission>;

namespace {

// 1024 is the blank token in the 2080 ms preset, and it is also the scripted encoder width passed
// to `ScriptedFrames`.
constexpr int unifiedBlank = 1024;

// The joint network answers slot A of a frame, or slot B once slot A's token was fed.
ScriptedFrames unifiedFrames(int64_t count) { return ScriptedFrames(count, 1024, unifiedBlank); }
// Emits `token` with the given probability; the scripted joint's probability of 0.5 is the value
// the emission comparisons expect by default.
JointAnswer said(int token, float probability = 0.5f) { return {token, probability, 0}; }
// Emits the blank token; its probability never shows up in an emission.
JointAnswer silent() { return {unifiedBlank, 0.9f, 0}; }

class UnifiedRnntDecoderTest : public ::testing::Test {
protected:
    // Resets the counts on the fixture's models so that each test sees only the predictions it
    // caused itself.
    void SetUp() override {
        for (const auto& model : {decoderModel, jointModel}) model->resetPredictionCount();
    }

    // The assertions read prediction counts through `decoderModel` and `jointModel` but decode
    // with models from `load`. They therefore rely on the loaders returning the same model object
    // for a given name.
    UnifiedRnntDecoder make(const std::string& decoder = "Decoder2", const std::string& joint = "Joint1024",
                            UnifiedConfig config = UnifiedConfig::latency2080ms()) {
        // The variants the streaming fixtures add; the rest are the transducer fixtures'.
        const auto load = [](const std::string& name) {
            static const std::set<std::string> streaming{"Decoder2NoHOut", "Joint1024NoTokenId", "Joint1024NoTokenProb",
                                                         "Joint1024FailsOn77"};
            return streaming.contains(name) ? streamingModel(name) : scriptedTdtModel(name);
        };
        return UnifiedRnntDecoder(load(decoder), load(joint), config);
    }

    // One token on each of frames 1, 4, 6 and 8.
    static std::shared_ptr<coreml::MLMultiArray> fourWords() {
        return unifiedFrames(10)
            .set(1, said(5, 0.25f), silent())
            .set(4, said(7), silent())
            .set(6, said(8), silent())
            .set(8, said(9), silent())
            .array();
    }

    // Holding these members lets the tests count predictions made by decoders built in `make`.
    std::shared_ptr<coreml::MLModel> decoderModel = scriptedTdtModel("Decoder2");
    std::shared_ptr<coreml::MLModel> jointModel = scriptedTdtModel("Joint1024");
};

}  // namespace

// An empty range still runs the decoder once, to get the prediction for the current last token,
// but never calls the joint. No state changes and the last token stays blank.
TEST_F(UnifiedRnntDecoderTest, EmptyRangeRunsOnePredictionStepAndKeepsTheState) {
    auto decoder = make();
    const auto h = decoder.hState();
    const auto c = decoder.cState();
    EXPECT_TRUE(decoder.decode(*fourWords(), {3, 3}, 0).empty());
    EXPECT_EQ(decoderModel->predictionCount(), 1u);
    EXPECT_EQ(jointModel->predictionCount(), 0u);
    EXPECT_EQ(decoder.hState(), h);
    EXPECT_EQ(decoder.cState(), c);
    EXPECT_EQ(decoder.lastToken(), unifiedBlank);
}

TEST_F(UnifiedRnntDecoderTest, KeepsTheStateBeforeTheLastTokenAndSplitsCleanly) {
    auto whole = make();
    const Emissions expected{{5, 1, 0.25f}, {7, 4, 0.5f}, {8, 6, 0.5f}, {9, 8, 0.5f}};
    // Frame indices come out as given, because the frame offset is 0.
    EXPECT_EQ(whole.decode(*fourWords(), {0, 10}, 0), expected);
    // Four emissions: five prediction steps, one joint step per blank and per token.
    EXPECT_EQ(decoderModel->predictionCount(), 5u);
    // 14 = 10 frames, each ending on a blank, + 4 extra joint calls on the frames that emitted a
    // token.
    EXPECT_EQ(jointModel->predictionCount(), 14u);
    // The state before 9 was fed: four steps from zero (h counts them), the
    // cell holding the token the fourth step took, 8.
    EXPECT_EQ(whole.lastToken(), 9);
    EXPECT_EQ(valuesOf(*whole.hState()), std::vector<float>(1280, 4.0f));
    EXPECT_EQ(valuesOf(*whole.cState()), std::vector<float>(1280, 8.0f));

    // Decoding [0, 5) and then [5, 10) must match one whole pass, so the state carries across
    // calls without any seam.
    auto split = make();
    Emissions joined = split.decode(*fourWords(), {0, 5}, 0);
    const Emissions second = split.decode(*fourWords(), {5, 10}, 0);
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(split.lastToken(), whole.lastToken());
    EXPECT_EQ(valuesOf(*split.hState()), valuesOf(*whole.hState()));

    // After a reset the first step runs on the blank with zero states.
    whole.reset();
    // After a reset, the offset 162 is added to every frame index: frame 1 is reported as 163. One
    // decoder step from zero leaves h at 1 and the cell at the blank token.
    EXPECT_EQ(whole.decode(*fourWords(), {0, 2}, 162), (Emissions{{5, 163, 0.25f}}));
    EXPECT_EQ(valuesOf(*whole.hState()), std::vector<float>(1280, 1.0f));
    EXPECT_EQ(valuesOf(*whole.cState()), std::vector<float>(1280, static_cast<float>(unifiedBlank)));
    // Frame 4 plus the offset 162 gives 166. The frames skipped between calls (here frame 2) are
    // simply never visited.
    EXPECT_EQ(whole.decode(*fourWords(), {3, 5}, 162), (Emissions{{7, 166, 0.5f}}));
}

TEST_F(UnifiedRnntDecoderTest, SymbolLimitPerFrame) {
    // Both slots on frame 2 answer 3, so only the per-frame limit stops the emissions: the default
    // config caps them at 10.
    const auto chatty = unifiedFrames(4).set(2, said(3)).array();  // slot B answers 3 as well: never blank
    auto decoder = make();
    const Emissions emitted = decoder.decode(*chatty, {0, 4}, 0);
    ASSERT_EQ(emitted.size(), 10u);
    for (const auto& emission : emitted) EXPECT_EQ(emission, (Emission{3, 2, 0.5f}));
    // 3 joint calls for frames 0, 1 and 3, plus 10 on frame 2. No eleventh call is made once the
    // cap is reached.
    EXPECT_EQ(jointModel->predictionCount(), 3u + 10u);

    UnifiedConfig none = UnifiedConfig::latency2080ms();
    none.maxSymbolsPerFrame = 0;
    jointModel->resetPredictionCount();
    auto mute = make("Decoder2", "Joint1024", none);
    // With a limit of 0, no frame consults the joint at all, not even for a blank.
    EXPECT_TRUE(mute.decode(*chatty, {0, 4}, 0).empty());
    EXPECT_EQ(jointModel->predictionCount(), 0u);
}

TEST_F(UnifiedRnntDecoderTest, ReadsAnyLayoutAndTypeOfEncoderOutput) {
    const ScriptedFrames script = unifiedFrames(10)
                                      .set(1, said(5, 0.25f), silent())
                                      .set(4, said(7), silent())
                                      .set(6, said(8), silent())
                                      .set(8, said(9), silent());
    const auto padded = script.array();
    const auto timeMajor = script.array(true);  // [1, T, D] memory
    // Builds a [1, D, T] view over time-major memory by swapping the stride order, so the decoder
    // must follow the strides rather than assume a layout.
    const coreml::MLMultiArray permuted(timeMajor->dataPointer(), {1, 1024, 10}, coreml::MLMultiArrayDataType::Float32,
                                        {timeMajor->strides()[0], timeMajor->strides()[2], timeMajor->strides()[1]});
    // Copies the same values into a Float16 array through element access, to check that the
    // element type is converted.
    coreml::MLMultiArray half({1, 1024, 10}, coreml::MLMultiArrayDataType::Float16);
    for (int64_t d = 0; d < 1024; ++d)
        for (int64_t t = 0; t < 10; ++t) half.setValue({0, d, t}, padded->value({0, d, t}));
    // Guards the test's premise: if the fixture's rows were not padded, a decoder that ignored
    // strides would still pass.
    ASSERT_NE(padded->strides()[1], 10) << "the fixture pads its rows";

    const Emissions expected = make().decode(*padded, {0, 10}, 0);
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(make().decode(permuted, {0, 10}, 0), expected);
    EXPECT_EQ(make().decode(half, {0, 10}, 0), expected);
}

// A joint model without a probability output still decodes; the emission carries probability 0.
TEST_F(UnifiedRnntDecoderTest, MissingProbabilityIsZero) {
    auto decoder = make("Decoder2", "Joint1024NoTokenProb");
    EXPECT_EQ(decoder.decode(*fourWords(), {0, 2}, 0), (Emissions{{5, 1, 0.0f}}));
}

// The state is compared by pointer and by value. A failure during a decode must leave h, c and the
// last token exactly as they were before the call. This holds for a missing decoder output, a
// missing `token_id`, and a runtime error thrown from inside the joint model.
TEST_F(UnifiedRnntDecoderTest, FailuresLeaveTheStateAsItWas) {
    struct Case {
        const char* decoder;
        const char* joint;
        const char* message;  // null: the runtime's own error
    };
    const auto trapped = unifiedFrames(6).set(1, said(5), silent()).set(3, said(77), silent()).array();
    for (const Case& c :
         {Case{"Decoder2NoOutput", "Joint1024", "ASR processing failed: Unified decoder failed"},
          Case{"Decoder2NoHOut", "Joint1024", "ASR processing failed: Unified decoder failed"},
          Case{"Decoder2", "Joint1024NoTokenId", "ASR processing failed: Unified joint decision missing token_id"},
          Case{"Decoder2", "Joint1024FailsOn77", nullptr}}) {
        SCOPED_TRACE(std::string(c.decoder) + " with " + c.joint);
        auto decoder = make(c.decoder, c.joint);
        // Some history first (only where it can be had), so "unchanged" is not just the reset state.
        if (c.joint == std::string("Joint1024FailsOn77")) {
            ASSERT_EQ(decoder.decode(*trapped, {0, 2}, 0).size(), 1u);
        }
        const auto h = decoder.hState();
        const auto c0 = decoder.cState();
        const auto hValues = valuesOf(*h);
        const int32_t token = decoder.lastToken();
        try {
            // Frame 3 scripts token 77, which makes the `Joint1024FailsOn77` variant throw partway
            // through the range, after earlier frames have already advanced the working state.
            decoder.decode(*trapped, {0, 6}, 0);
            ADD_FAILURE() << "no error";
        } catch (const ASRError& error) {
            ASSERT_NE(c.message, nullptr) << error.what();
            EXPECT_STREQ(error.what(), c.message);
        } catch (const coreml::MLModelError&) {
            EXPECT_EQ(c.message, nullptr);
        }
        EXPECT_EQ(decoder.hState(), h);
        EXPECT_EQ(decoder.cState(), c0);
        EXPECT_EQ(valuesOf(*decoder.hState()), hValues);
        EXPECT_EQ(decoder.lastToken(), token);
    }
}

// Ranges must lie within [0, T] with start ≤ end, and the encoder output must be rank 3 with a
// batch of 1. The message gives the shape and the data type as a number.
TEST_F(UnifiedRnntDecoderTest, RefusesInvalidInputBeforeAnyStep) {
    auto decoder = make();
    const auto ten = fourWords();
    const coreml::MLMultiArray flat({1024, 10}, coreml::MLMultiArrayDataType::Float32);
    const coreml::MLMultiArray batch({2, 1024, 10}, coreml::MLMultiArrayDataType::Float32);
    struct Case {
        const coreml::MLMultiArray* encoded;
        UnifiedRnntDecoder::FrameRange range;
        const char* problem;
    };
    for (const Case& c : {Case{ten.get(), {-1, 3}, "frame range [-1, 3) outside [0, 10]"},
                          Case{ten.get(), {0, 11}, "frame range [0, 11) outside [0, 10]"},
                          Case{ten.get(), {4, 3}, "frame range [4, 3) outside [0, 10]"},
                          Case{&flat, {0, 1}, "encoder output (shape [1024, 10], type 65568)"},
                          Case{&batch, {0, 1}, "encoder output (shape [2, 1024, 10], type 65568)"}}) {
        try {
            decoder.decode(*c.encoded, c.range, 0);
            ADD_FAILURE() << c.problem;
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string("ASR processing failed: Unified decoder: invalid input (") + c.problem + ")");
        }
    }
    // All the refusals happen before the decoder model is called even once.
    EXPECT_EQ(decoderModel->predictionCount(), 0u);

    UnifiedConfig wide = UnifiedConfig::latency2080ms();
    wide.blankIdx = int64_t{1} << 31;
    // A blank index that does not fit in int32 is refused when the decoder is built.
    EXPECT_THROW(make("Decoder2", "Joint1024", wide), ASRError);
}
