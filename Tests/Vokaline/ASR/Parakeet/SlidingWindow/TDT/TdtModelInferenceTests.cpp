/*
 * Unit-tests the pieces the TDT decoder builds on: the layered decoder state, duration-bin
 * mapping, EncoderFrameView's layout detection and frame copying, joint calls through
 * TdtModelInference, decoder-projection normalization and typed output extraction. failure() turns
 * an ASRError into its payload, so each error path is checked by its exact message. numberedArray
 * fills arrays with their own logical index, so copies and reorderings can be compared value by
 * value. JointRig holds reusable encoder and decoder step arrays, the provider that exposes them
 * and the output backings, and runs one prepared joint call per frame.
 */
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/ScriptedTdtModels.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDecoderState.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDurationMapping.h"
#include "Vokaline/Shared/ANEMemoryUtils.h"

#include <numeric>

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLMultiArray;
using Type = coreml::MLMultiArrayDataType;
using Shape = std::vector<int64_t>;
using vokaline::testing::JointAnswer;
using vokaline::testing::ScriptedFrames;
using vokaline::testing::scriptedTdtModel;

namespace {

// Returns "(no error)" when nothing throws, so a missing error fails the comparison with a
// readable message. Only ASRError is caught, and each one must be of kind processingFailed.
std::string failure(const std::function<void()>& work) {
    try {
        work();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        return error.payload();
    }
    return "(no error)";
}

// setValue with a linear index addresses logical positions. A padded {2, 3} array still reads back
// as 0–5 in TypedArrays.
std::shared_ptr<MLMultiArray> numberedArray(Shape shape, Type type = Type::Float32) {
    auto array = ANEMemoryUtils::createAlignedArray(shape, type, true);
    for (int64_t i = 0; i < array->count(); ++i) array->setValue(i, static_cast<double>(i));
    return array;
}

// The joint network's inputs and backings, as a decoding call prepares them.
struct JointRig {
    // Aligned {1, 1024, 1} storage has a padded hidden stride. run passes strides()[1] so the
    // frame copy lands on the right slots.
    std::shared_ptr<MLMultiArray> encoderStep = ANEMemoryUtils::createAlignedArray({1, 1024, 1}, Type::Float32, true);
    std::shared_ptr<MLMultiArray> decoderStep = ANEMemoryUtils::createAlignedArray({1, 640, 1}, Type::Float32, true);
    // The provider wraps these two arrays. Writing into encoderStep or decoderStep changes the
    // next joint input without rebuilding it.
    ReusableJointInputProvider provider{encoderStep, decoderStep};
    std::shared_ptr<MLMultiArray> token = ANEMemoryUtils::createAlignedArray({1, 1, 1}, Type::Int32, true);
    std::shared_ptr<MLMultiArray> probability = ANEMemoryUtils::createAlignedArray({1, 1, 1}, Type::Float32, true);
    std::shared_ptr<MLMultiArray> duration = ANEMemoryUtils::createAlignedArray({1, 1, 1}, Type::Int32, true);
    TdtModelInference inference;

    // Copies the given frame into encoderStep and calls the named scripted joint with the prepared
    // backings. topK asks for the top-K outputs.
    TdtJointDecision run(const std::string& joint, const EncoderFrameView& frames, int64_t frame, bool topK) {
        return inference.runJointPrepared(frames, frame, *decoderStep, *scriptedTdtModel(joint), *encoderStep,
                                          static_cast<float*>(encoderStep->dataPointer()), encoderStep->strides()[1],
                                          provider, token, probability, duration, topK);
    }
};

}  // namespace

TEST(TdtDecoderState, CreateResetUpdate) {
    TdtDecoderState state(2);
    EXPECT_EQ(state.hiddenState->shape(), (Shape{2, 1, 640}));
    EXPECT_EQ(state.cellState->dataType(), Type::Float32);
    // 1280 = 2 layers × 640. A zero sum at each position is checked for the freshly made hidden
    // and cell arrays.
    for (int64_t i = 0; i < 1280; ++i) ASSERT_EQ(state.hiddenState->value(i) + state.cellState->value(i), 0.0);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);

    const auto hidden = state.hiddenState;
    // hidden shares the array with the state, so this fills the state's hidden values.
    hidden->fill(3);
    state.cellState->fill(4);
    state.lastToken = 7;
    state.predictorOutput = numberedArray({1, 640, 1});
    state.timeJump = 2;
    const TdtDecoderState copy = state;
    state.reset();
    // reset() zeroes in place and keeps the same array object.
    EXPECT_EQ(state.hiddenState, hidden);
    // The copy shares the arrays, so the reset shows through it too.
    EXPECT_EQ(copy.hiddenState->value(1279), 0.0);  // copies share the arrays
    EXPECT_EQ(state.cellState->value(5), 0.0);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);

    const auto replacement = numberedArray({2, 1, 640});
    // h_out is a multi-array and replaces the hidden state. c_out is a scalar feature, so the cell
    // state stays the shared array.
    state.update(coreml::MLDictionaryFeatureProvider({{"h_out", replacement}, {"c_out", coreml::MLFeatureValue(1.0)}}));
    EXPECT_EQ(state.hiddenState, replacement);
    EXPECT_EQ(state.cellState, copy.cellState);

    // A layer count of 2^30 must fail in allocation with ANEMemoryError instead of returning a
    // state.
    EXPECT_THROW(TdtDecoderState::make(int32_t{1} << 30), ANEMemoryUtils::ANEMemoryError);
}

TEST(TdtDurationMapping, Bins) {
    // Indices 0–4 are valid for five bins. Both 5 and -1 fall outside and throw with the index in
    // the message.
    const std::vector<int> bins = {0, 1, 2, 3, 4};
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(4, bins), 4);
    EXPECT_EQ(failure([&] { TdtDurationMapping::mapDurationBin(5, bins); }), "Duration bin index out of range: 5");
    EXPECT_EQ(failure([&] { TdtDurationMapping::mapDurationBin(-1, bins); }), "Duration bin index out of range: -1");
}

TEST(EncoderFrameView, AxesAndFailures) {
    struct Case {
        Shape shape;
        int hiddenAxis;
        int64_t count;
    };
    for (const Case& c :
         std::vector<Case>{{{1, 1024, 188}, 1, 188}, {{1, 188, 1024}, 2, 188}, {{1, 1024, 1024}, 1, 200}}) {
        const EncoderFrameView view(numberedArray(c.shape), 200, 1024);
        EXPECT_EQ(view.hiddenAxis(), c.hiddenAxis);
        EXPECT_EQ(view.timeAxis(), 3 - c.hiddenAxis);
        EXPECT_EQ(view.count(), c.count);
    }
    const auto make = [](Shape shape, int64_t valid, Type type = Type::Float32) {
        return failure([&] { EncoderFrameView(numberedArray(shape, type), valid, 1024); });
    };
    EXPECT_EQ(make({1, 512, 188}, 188), "Encoder hidden size mismatch: [1, 512, 188], expected 1024");
    EXPECT_EQ(make({1, 1024}, 188), "Invalid encoder output shape: [1, 1024]");
    EXPECT_EQ(make({2, 1024, 4}, 4), "Unsupported batch dimension: 2");
    EXPECT_EQ(make({1, 1024, 4}, 0), "Encoder output has no frames");
    EXPECT_EQ(make({1, 1024, 4}, 4, Type::Float16), "Unsupported encoder output type: 65552");

    const EncoderFrameView view(numberedArray({1, 1024, 4}), 10, 1024);
    std::vector<float> frame(1024);
    // The view counts only 4 frames though 10 are claimed valid, so index 4 is out of range.
    EXPECT_EQ(failure([&] { view.copyFrame(4, frame.data(), 1); }), "Encoder frame index out of range: 4");
    EXPECT_EQ(failure([&] { view.copyFrame(-1, frame.data(), 1); }), "Encoder frame index out of range: -1");
    EXPECT_EQ(failure([&] { view.copyFrame(0, frame.data(), int64_t{1} << 32); }),
              "Destination stride exceeds supported range");
    auto source = numberedArray({1, 1, 4});
    // The view borrows source's data. source stays alive until the end of the test, and the zero
    // strides must be rejected on copy.
    const EncoderFrameView zeroStride(
        std::make_shared<MLMultiArray>(source->dataPointer(), Shape{1, 1024, 4}, Type::Float32, Shape{0, 0, 1}), 4,
        1024);
    EXPECT_EQ(failure([&] { zeroStride.copyFrame(0, frame.data(), 1); }), "Invalid hidden stride: 0");
}

TEST(EncoderFrameView, CopiesFramesOfEveryLayout) {
    const ScriptedFrames script =
        ScriptedFrames(6).set(2, {17, 0.5f, 3}).topK(4, {1, 2, 3, 4}, {0.1f, 0.2f, 0.3f, 0.4f});
    // The same script in both layouts must copy out identical frames.
    const auto columns = script.array(false);  // hidden stride 16 (padded), time stride 1
    const auto rows = script.array(true);      // unit hidden stride: one block move
    // The same frames stored back to front: a negative time stride from the last frame's address.
    const auto reversedStorage = ANEMemoryUtils::createAlignedArray({1, 6, 1024}, Type::Float32, true);
    // Storage row 5 - f gets frame f. Starting at row 5 with a time stride of -1024 reads the rows
    // back in frame order.
    for (int64_t f = 0; f < 6; ++f)
        for (int64_t h = 0; h < 1024; ++h) reversedStorage->setValue({0, 5 - f, h}, rows->value({0, f, h}));
    // The deleter captures reversedStorage, which keeps the storage alive as long as the view's
    // array exists.
    const auto reversed = std::make_shared<MLMultiArray>(static_cast<float*>(reversedStorage->dataPointer()) + 5 * 1024,
                                                         Shape{1, 6, 1024}, Type::Float32, Shape{6 * 1024, -1024, 1},
                                                         [reversedStorage](void*) {});
    for (int64_t f = 0; f < 6; ++f) {
        std::vector<float> expected(1024), fromRows(1024), fromReversed(1024), strided(2048, -1);
        EncoderFrameView(columns, 6, 1024).copyFrame(f, expected.data(), 1);
        EncoderFrameView(rows, 6, 1024).copyFrame(f, fromRows.data(), 1);
        EncoderFrameView(reversed, 6, 1024).copyFrame(f, fromReversed.data(), 1);
        // A destination stride of 2 writes only even slots, so the odd slots keep their -1.
        EncoderFrameView(rows, 6, 1024).copyFrame(f, strided.data(), 2);
        EXPECT_EQ(fromRows, expected) << f;
        EXPECT_EQ(fromReversed, expected) << f;
        for (int64_t h = 0; h < 1024; ++h) ASSERT_EQ(strided[2 * h], expected[h]) << f;
        EXPECT_EQ(strided[1], -1.0f);
    }
    std::vector<float> frame2(1024);
    EncoderFrameView(reversed, 6, 1024).copyFrame(2, frame2.data(), 1);
    // Frame 2 was scripted as token 17 with class 3, in channels 0 and 2, which checks the
    // reversed view.
    EXPECT_EQ(frame2[0], 17.0f);
    EXPECT_EQ(frame2[2], 3.0f);
}

TEST(TdtModelInference, JointDecisions) {
    const auto frames = ScriptedFrames(3)
                            .set(1, {42, 0.75f, 2}, JointAnswer{43, 0.5f, 0})
                            .topK(1, {42, 7, 9, 11}, {3.0f, 2.0f, 1.0f, 0.5f})
                            .array();
    const EncoderFrameView view(frames, 3, 1024);
    JointRig rig;

    const auto withTopK = rig.run("Joint1024", view, 1, true);
    EXPECT_EQ(withTopK.token, 42);
    EXPECT_EQ(withTopK.probability, 0.75f);
    EXPECT_EQ(withTopK.durationBin, 2);
    EXPECT_EQ(withTopK.topKIds, (std::vector<int>{42, 7, 9, 11}));
    EXPECT_EQ(withTopK.topKLogits, (std::vector<float>{3.0f, 2.0f, 1.0f, 0.5f}));
    // Without a top-K request, no top-K outputs come back even though the model has them.
    EXPECT_FALSE(rig.run("Joint1024", view, 1, false).topKIds);

    // The scripted joint reads the fed token from the decoder step's first value. 42 matches slot
    // A's token, so slot B's 43 answers.
    rig.decoderStep->setValue(int64_t{0}, 42.0);  // the token just fed: slot B answers
    EXPECT_EQ(rig.run("Joint1024", view, 1, false).token, 43);

    // A joint with no top-K outputs yields none, without error, even when they are requested.
    const auto plain = rig.run("Joint1024NoTopK", view, 1, true);
    EXPECT_FALSE(plain.topKIds || plain.topKLogits);
    EXPECT_EQ(failure([&] { rig.run("Joint1024IdsOnly", view, 1, true); }),
              "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    // The ids-only pair error is raised only when top-K outputs are requested.
    EXPECT_NO_THROW(rig.run("Joint1024IdsOnly", view, 1, false));
    EXPECT_EQ(failure([&] { rig.run("Joint1024ShortLogits", view, 1, true); }),
              "Joint decision top-K length mismatch: 4 vs 3");
    // A two-element probability backing no longer fits the joint's output.
    rig.probability = ANEMemoryUtils::createAlignedArray({1, 1, 2}, Type::Float32, true);
    EXPECT_EQ(failure([&] { rig.run("Joint1024TwoProb", view, 1, false); }),
              "Joint decision returned unexpected tensor shapes");
}

TEST(TdtModelInference, DecoderProjection) {
    const auto columns = numberedArray({1, 640, 1});
    const auto rows = numberedArray({1, 1, 640});
    const auto destination = ANEMemoryUtils::createAlignedArray({1, 640, 1}, Type::Float32, true);
    // Aligned {1, 640, 1} storage pads each hidden value to a stride of 16: 640 × 16 = 10240.
    EXPECT_EQ(destination->strides(), (Shape{10240, 16, 1}));
    // Given a destination, normalization writes into it and returns that same array.
    const auto fromColumns = TdtModelInference::normalizeDecoderProjection(*columns, destination);
    EXPECT_EQ(fromColumns, destination);
    std::vector<double> first, second;
    for (int64_t i = 0; i < 640; ++i) first.push_back(destination->value(i));
    // The row layout with no destination yields a new array holding the same 640 values.
    const auto fromRows = TdtModelInference::normalizeDecoderProjection(*rows);
    for (int64_t i = 0; i < 640; ++i) second.push_back(fromRows->value(i));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[639], 639.0);
    // Offset 16 holds value 1, and offset 17 is padding that stays zero.
    EXPECT_EQ(static_cast<const float*>(destination->dataPointer())[17], 0.0f);  // padding between values untouched

    const auto normalize = [](Shape shape, Type type = Type::Float32, std::shared_ptr<MLMultiArray> into = nullptr) {
        return failure([&] { TdtModelInference::normalizeDecoderProjection(*numberedArray(shape, type), into); });
    };
    EXPECT_EQ(normalize({1, 2, 640}), "Decoder projection time axis must be 1: [1, 2, 640]");
    EXPECT_EQ(normalize({1, 640}), "Invalid decoder projection rank: [1, 640]");
    EXPECT_EQ(normalize({2, 640, 1}), "Unsupported decoder batch dimension: 2");
    EXPECT_EQ(normalize({1, 640, 1}, Type::Int32), "Unsupported decoder projection type: 131104");
    EXPECT_EQ(normalize({1, 639, 1}), "Decoder projection hidden size mismatch: [1, 639, 1]");
    EXPECT_EQ(normalize({1, 640, 1}, Type::Float32, numberedArray({1, 640, 2})),
              "Prepared decoder step shape mismatch: 1x640x2");
}

TEST(TdtModelInference, TypedArrays) {
    const coreml::MLDictionaryFeatureProvider output({{"top_k_logits", numberedArray({4}, Type::Int32)},
                                                      {"top_k_ids", numberedArray({3}, Type::Int32)},
                                                      {"scalar", coreml::MLFeatureValue(2.0)},
                                                      {"padded", numberedArray({2, 3})}});
    // The type mismatch reports the numeric data-type code.
    EXPECT_EQ(failure([&] { TdtModelInference::extractFloat32Array(output, "top_k_logits"); }),
              "Expected Float32 for top_k_logits, got 131104");
    EXPECT_EQ(failure([&] { TdtModelInference::extractInt32Array(output, "padded"); }),
              "Expected Int32 for padded, got 65568");
    // A missing name and a non-array feature both give nullopt instead of an error.
    EXPECT_EQ(TdtModelInference::extractFloat32Array(output, "missing"), std::nullopt);
    EXPECT_EQ(TdtModelInference::extractFloat32Array(output, "scalar"), std::nullopt);
    EXPECT_EQ(TdtModelInference::extractInt32Array(output, "top_k_ids"), (std::vector<int>{0, 1, 2}));
    // The padded {2, 3} array comes back as its six logical values in order.
    EXPECT_EQ(TdtModelInference::extractFloat32Array(output, "padded"), (std::vector<float>{0, 1, 2, 3, 4, 5}));

    const auto encoder = numberedArray({1, 1024, 1});
    const auto decoder = numberedArray({1, 640, 1});
    const ReusableJointInputProvider provider(encoder, decoder);
    // The provider exposes exactly two names and returns the arrays it was given. Any other name
    // gives nullopt.
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"decoder_step", "encoder_step"}));
    EXPECT_EQ(provider.featureValue("encoder_step")->multiArrayValue(), encoder);
    EXPECT_EQ(provider.featureValue("decoder_step")->multiArrayValue(), decoder);
    EXPECT_EQ(provider.featureValue("other"), std::nullopt);
}
