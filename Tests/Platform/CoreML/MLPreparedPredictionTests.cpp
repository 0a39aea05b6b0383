/*
 * Tests for a prepared prediction that binds feature names to numbered slots once, is then fed
 * inputs and optional output backings by slot, and is run with predict. Its outputs are compared
 * with a named-dictionary prediction on the same model. Invalid inputs must fail at setInput with
 * the named call's code and message. Each predict consumes its inputs and backings: they are
 * released after the call, even a failed one, and a later call sees them as unset. After warm-up
 * runs, repeating the same calls must not touch the heap and must reuse the same owned output
 * array.
 */
#include "AllocationCounter.h"
#include "ModelFixtures.h"
#include "Platform/CoreML/MLPreparedPrediction.h"

#include <random>

#include <gtest/gtest.h>

using namespace lorvane::testing;
using coreml::MLDictionaryFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLModel;
using coreml::MLModelError;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using coreml::MLPreparedPrediction;

namespace {

// Slots of the joint network's features in another order than the model's,
// with a name it does not take and one it does not give.
enum JointInput : size_t { decoderSlot, encoderSlot, unknownInputSlot };
// Slot numbers are positions in the name lists given below, so decoderSlot 0 is "decoder_step" and
// durationSlot 3 is "duration".
enum JointOutput : size_t { probabilitySlot, tokenSlot, unknownOutputSlot, durationSlot };

std::unique_ptr<MLPreparedPrediction> preparedJoint(const MLModel& model) {
    // "nope" names neither a model input nor a model output, so the unknown slots show how each
    // kind is tolerated.
    return std::make_unique<MLPreparedPrediction>(
        model, std::vector<std::string>{"decoder_step", "encoder_step", "nope"},
        std::vector<std::string>{"token_prob", "token_id", "nope", "duration"});
}

std::shared_ptr<MLMultiArray> step(std::mt19937& random) {
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    // Four values drawn uniformly from [-3, 3), in the {1, 4, 1} shape the named calls below feed
    // as encoder and decoder steps.
    return floatArray({1, 4, 1}, {value(random), value(random), value(random), value(random)});
}

std::shared_ptr<MLMultiArray> oneElement(MLMultiArrayDataType type) {
    return std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, type);
}

}  // namespace

TEST(MLPreparedPrediction, GivesWhatNamedPredictionsGiveWithAndWithoutBackings) {
    const auto model = MLModel::load(modelFixture("Joint.mlmodelc"));
    const auto prepared = preparedJoint(*model);
    const auto token = oneElement(MLMultiArrayDataType::Int32);
    std::mt19937 random(7);
    for (int call = 0; call < 8; ++call) {
        const auto encoder = step(random), decoder = step(random);
        prepared->setInput(encoderSlot, encoder);
        prepared->setInput(decoderSlot, decoder);
        prepared->setInput(unknownInputSlot, MLFeatureValue(2.5));  // ignored, as prediction() ignores it
        const bool backed = call % 2 == 1;
        if (backed) prepared->setOutputBacking(tokenSlot, token);
        prepared->predict();
        const auto named = model->prediction(MLDictionaryFeatureProvider(
            {{"encoder_step", MLFeatureValue(encoder)}, {"decoder_step", MLFeatureValue(decoder)}}));
        for (const auto& [slot, name] : std::vector<std::pair<size_t, std::string>>{
                 {probabilitySlot, "token_prob"}, {tokenSlot, "token_id"}, {durationSlot, "duration"}}) {
            const auto& output = prepared->output(slot);
            ASSERT_TRUE(output) << name;
            // Each slot's values must equal the same-named output of a dictionary prediction on
            // identical inputs.
            EXPECT_EQ(valuesOf(*output), valuesOf(*named->featureValue(name)->multiArrayValue())) << name << call;
        }
        // On even calls no backing is set, and the token output must then differ from the backing
        // of the previous call, so a backing lasts for one predict only.
        EXPECT_EQ(prepared->output(tokenSlot) == token, backed) << call;
        // An output name the model lacks is accepted at construction and left empty.
        EXPECT_FALSE(prepared->output(unknownOutputSlot));
    }
}

TEST(MLPreparedPrediction, ValuesAreCheckedWhenSetWithThePredictionsOwnErrors) {
    const auto model = MLModel::load(modelFixture("Joint.mlmodelc"));
    const auto prepared = preparedJoint(*model);
    const auto good = floatArray({1, 4, 1}, {1, 2, 3, 4});
    const auto integers = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 4, 1}, MLMultiArrayDataType::Int32);
    const std::vector<std::pair<const char*, MLFeatureValue>> cases = {
        {"wrong shape", MLFeatureValue(floatArray({1, 3, 1}, {1, 2, 3}))},
        {"wrong data type", MLFeatureValue(integers)},
        {"not an array", MLFeatureValue(2.5)},
    };
    for (const auto& [name, bad] : cases) {
        std::string named, whenSet;
        // The named call supplies the reference code and message that setInput must reproduce.
        const auto namedCode = modelErrorCode(
            [&] {
                model->prediction(
                    MLDictionaryFeatureProvider({{"encoder_step", MLFeatureValue(good)}, {"decoder_step", bad}}));
            },
            &named);
        // The decoder slot first holds a good value, so the check below can show that a rejected
        // value does not replace it.
        prepared->setInput(decoderSlot, good);
        EXPECT_EQ(modelErrorCode([&] { prepared->setInput(decoderSlot, bad); }, &whenSet), namedCode) << name;
        EXPECT_EQ(whenSet, named) << name;
        // The slot keeps the value it had.
        prepared->setInput(encoderSlot, good);
        EXPECT_NO_THROW(prepared->predict()) << name;
    }

    // A required input left unset, a backing for no output and a backing of
    // another shape fail as the named call does.
    prepared->setInput(encoderSlot, good);
    // The loop's last predict consumed both inputs, so only the encoder is set now and the decoder
    // is reported missing.
    EXPECT_EQ(modelErrorCode([&] { prepared->predict(); }), MLModelError::Code::featureMissing);
    // A backing for an output the model does not give fails at once, unlike a shape mismatch,
    // which predict finds.
    EXPECT_EQ(modelErrorCode([&] { prepared->setOutputBacking(unknownOutputSlot, good); }),
              MLModelError::Code::outputBackingInvalid);
    prepared->setInput(encoderSlot, good);
    prepared->setInput(decoderSlot, good);
    prepared->setOutputBacking(tokenSlot,
                               std::make_shared<MLMultiArray>(std::vector<int64_t>{2}, MLMultiArrayDataType::Int32));
    std::string message;
    EXPECT_EQ(modelErrorCode([&] { prepared->predict(); }, &message), MLModelError::Code::outputBackingInvalid);
    // The message names the output and the backing's shape.
    EXPECT_NE(message.find("\"token_id\" has shape [2]"), std::string::npos) << message;
}

TEST(MLPreparedPrediction, ACallKeepsNothingItWasGivenAndASettledStreamAllocatesNothing) {
    const auto model = MLModel::load(modelFixture("Joint.mlmodelc"));
    const auto prepared = preparedJoint(*model);
    std::mt19937 random(11);
    auto input = step(random);
    auto backing = oneElement(MLMultiArrayDataType::Float16);
    const std::weak_ptr<MLMultiArray> watchedInput = input, watchedBacking = backing;
    prepared->setInput(encoderSlot, input);
    prepared->setInput(decoderSlot, input);
    prepared->setOutputBacking(probabilitySlot, backing);
    prepared->predict();
    // Once predict returns, nothing in the prepared prediction still references the input.
    input.reset();
    EXPECT_TRUE(watchedInput.expired());
    backing.reset();
    EXPECT_FALSE(watchedBacking.expired()) << "the output still hands the backing back";

    // A failed call lets go too.
    auto failing = step(random);
    const std::weak_ptr<MLMultiArray> watchedFailing = failing;
    prepared->setInput(encoderSlot, failing);
    // Only the encoder is set because the previous predict cleared the inputs, so this call throws
    // for the missing decoder.
    EXPECT_THROW(prepared->predict(), MLModelError);
    failing.reset();
    EXPECT_TRUE(watchedFailing.expired());
    // The failed call also dropped the earlier output, which was the last holder of the backing.
    EXPECT_TRUE(watchedBacking.expired());

    // Fed and read by slot with the same arrays, a settled stream touches no heap.
    const auto encoder = step(random), decoder = step(random);
    const auto token = oneElement(MLMultiArrayDataType::Int32);
    const auto run = [&] {
        prepared->setInput(encoderSlot, encoder);
        prepared->setInput(decoderSlot, decoder);
        prepared->setOutputBacking(tokenSlot, token);
        prepared->predict();
    };
    // Three warm-up runs let internal buffers reach their settled sizes before counting starts.
    for (int i = 0; i < 3; ++i) run();
    const MLMultiArray* ownProbability = prepared->output(probabilitySlot).get();
    const int64_t allocations = lorvane::benchmarks::allocationCount();
    for (int i = 0; i < 5; ++i) run();
    // The allocation counter is sampled around five identical runs, so any heap use in setInput,
    // setOutputBacking or predict shows up as a difference.
    EXPECT_EQ(lorvane::benchmarks::allocationCount() - allocations, 0);
    // The unbacked probability output is written into the same owned array on each run.
    EXPECT_EQ(prepared->output(probabilitySlot).get(), ownProbability);
}
