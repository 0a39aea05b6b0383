/*
 * Runs predictions through loaded fixture models and checks their results, output backings, errors
 * and bookkeeping. Inputs are MLMultiArray values wrapped in MLFeatureValue inside an
 * MLDictionaryFeatureProvider. MLPredictionOptions can name caller-made arrays in outputBackings,
 * which the result then returns as the outputs themselves. Scale.mlmodelc, whose expected output
 * is 2x + 1 per element, serves most tests; Joint.mlmodelc and other fixtures cover several
 * outputs, flexible shapes and failing graphs. The model also keeps a prediction count and an
 * optional observer callback, both checked across successful and failing calls.
 */
#include "ModelFixtures.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace lorvane::testing;
using coreml::MLDictionaryFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLModel;
using coreml::MLModelError;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using coreml::MLPredictionOptions;

namespace {

// Element i is scale * i - 3, so a scale of 0.5 gives -3, -2.5, -2, and so on.
std::vector<float> ramp(size_t count, float scale) {
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = scale * static_cast<float>(i) - 3.0f;
    return values;
}

// A [1, 640, 1] Float32 array over caller memory with the padded strides
// [10240, 16, 1]; padding holds a marker.
struct PaddedArray {
    // 10240 = 640 * 16 slots, so with stride 16 element 639 lands at offset 10224, and the 15
    // slots after each element keep -99.
    std::vector<float> storage = std::vector<float>(10240, -99.0f);
    // The array wraps storage.data(), so a copy of a PaddedArray would hold its own storage but
    // share the original's array.
    std::shared_ptr<MLMultiArray> array =
        std::make_shared<MLMultiArray>(storage.data(), std::vector<int64_t>{1, 640, 1}, MLMultiArrayDataType::Float32,
                                       std::vector<int64_t>{10240, 16, 1});
};

}  // namespace

// With no backing, y comes back as a new contiguous [1, 640, 1] array. The result holds only
// outputs, so asking it for x gives nothing.
TEST(MLModelPrediction, UnbackedOutputsAreFreshContiguousArrays) {
    auto model = MLModel::load(modelFixture("Scale.mlmodelc"));
    auto input = floatArray({1, 640, 1}, ramp(640, 0.5f));
    auto result = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(input)}}));
    EXPECT_EQ(result->featureNames(), (std::set<std::string>{"y"}));
    auto y = result->featureValue("y")->multiArrayValue();
    ASSERT_TRUE(y);
    EXPECT_TRUE(y->isContiguous());
    EXPECT_EQ(y->shape(), (std::vector<int64_t>{1, 640, 1}));
    // With ramp 0.5, element 1 is -2.5, so y there must be 2 * -2.5 + 1 = -4.
    for (int64_t i = 0; i < 640; ++i) EXPECT_FLOAT_EQ(y->value(i), input->value(i) * 2 + 1);
    EXPECT_FALSE(result->featureValue("x"));
}

TEST(MLModelPrediction, BackingWithPaddedStridesReceivesOnlyLogicalElements) {
    auto model = MLModel::load(modelFixture("Scale.mlmodelc"));
    auto input = floatArray({1, 640, 1}, ramp(640, 0.25f));
    PaddedArray backing;
    MLPredictionOptions options;
    // Naming the array in outputBackings makes the prediction write y into it, and the result must
    // hand back that same shared_ptr.
    options.outputBackings["y"] = backing.array;
    auto result = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(input)}}), options);
    EXPECT_EQ(result->featureValue("y")->multiArrayValue(), backing.array);
    for (size_t i = 0; i < backing.storage.size(); ++i) {
        // Offset i holds element i / 16 when i is a multiple of 16 and the -99 marker otherwise.
        // For example, offset 32 holds 2 * (0.25 * 2 - 3) + 1 = -4, while offset 33 stays -99.
        const float expected = i % 16 == 0 && i / 16 < 640
                                   ? static_cast<float>(input->value(static_cast<int64_t>(i / 16)) * 2 + 1)
                                   : -99.0f;
        EXPECT_FLOAT_EQ(backing.storage[i], expected) << i;
    }

    // The same into half precision with the same padding: converted values
    // (exact here), padding untouched.
    std::vector<uint16_t> halves(10240, 0xBEEF);
    // The Float16 values are exact here. Ramp 0.25 inputs run from -3 to 156.75, so 2x + 1 lies
    // between -5 and 314.5 in steps of 0.5. At most that is 629 halves, which fits Float16's
    // 11-bit significand.
    auto half = std::make_shared<MLMultiArray>(halves.data(), std::vector<int64_t>{1, 640, 1},
                                               MLMultiArrayDataType::Float16, std::vector<int64_t>{10240, 16, 1});
    options.outputBackings["y"] = half;
    model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(input)}}), options);
    for (int64_t i = 0; i < 640; ++i) EXPECT_EQ(half->value(i), backing.array->value(i)) << i;
    for (size_t i = 0; i < halves.size(); ++i) {
        if (i % 16 != 0 || i / 16 >= 640) {
            // 0xBEEF marks padding. ASSERT stops at the first padding slot that was written,
            // rather than reporting thousands of failures.
            ASSERT_EQ(halves[i], 0xBEEF) << i;
        }
    }
}

// Writing y into the very array that holds x must give the same bytes as using separate input and
// output arrays, padding included. So input elements may not be overwritten while they are still
// needed.
TEST(MLModelPrediction, AnInputThatIsAlsoTheBackingGivesTheSameResult) {
    auto model = MLModel::load(modelFixture("Scale.mlmodelc"));
    const auto values = ramp(640, 0.125f);
    PaddedArray separateInput, aliased;
    for (int64_t i = 0; i < 640; ++i) {
        separateInput.array->setValue(i, values[static_cast<size_t>(i)]);
        aliased.array->setValue(i, values[static_cast<size_t>(i)]);
    }
    PaddedArray separateOutput;
    MLPredictionOptions separate, same;
    separate.outputBackings["y"] = separateOutput.array;
    same.outputBackings["y"] = aliased.array;
    model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(separateInput.array)}}), separate);
    model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(aliased.array)}}), same);
    // Comparing whole storages checks both the 640 outputs and that the -99 padding survives in
    // each.
    EXPECT_EQ(aliased.storage, separateOutput.storage);
}

// Each of Joint's three outputs has one element. The Int32, Float16 and Int32 backings must each
// receive a value within 1e-3 of an unbacked run on the same input.
TEST(MLModelPrediction, OneElementOutputsLandInTheirBackingsOfAnyType) {
    auto model = MLModel::load(modelFixture("Joint.mlmodelc"));
    auto encoder = floatArray({1, 4, 1}, {0.5f, -1.0f, 2.0f, 0.25f});
    auto decoder = floatArray({1, 4, 1}, {0.1f, 0.2f, -0.3f, 0.4f});
    auto token = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::Int32);
    auto probability = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::Float16);
    auto duration = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::Int32);
    MLPredictionOptions options;
    options.outputBackings = {{"token_id", token}, {"token_prob", probability}, {"duration", duration}};
    MLDictionaryFeatureProvider input(
        {{"encoder_step", MLFeatureValue(encoder)}, {"decoder_step", MLFeatureValue(decoder)}});
    auto backed = model->prediction(input, options);
    // The same provider runs twice; the run without options supplies the reference values.
    auto fresh = model->prediction(input);
    for (const char* name : {"token_id", "token_prob", "duration"}) {
        EXPECT_EQ(backed->featureValue(name)->multiArrayValue(), options.outputBackings[name]);
        EXPECT_NEAR(backed->featureValue(name)->multiArrayValue()->value(0),
                    fresh->featureValue(name)->multiArrayValue()->value(0), 1e-3)
            << name;
    }
    // Range checks: token_prob in (0.25, 1], token_id from 0 to 3, and duration 0 or 1.
    const double p = fresh->featureValue("token_prob")->multiArrayValue()->value(0);
    EXPECT_GT(p, 0.25);
    EXPECT_LE(p, 1.0);
    EXPECT_GE(token->value(0), 0);
    EXPECT_LT(token->value(0), 4);
    EXPECT_GE(duration->value(0), 0);
    EXPECT_LT(duration->value(0), 2);
}

// Each bad input must give its own code and a message quoting the feature name together with the
// shapes or types involved.
TEST(MLModelPrediction, BadInputsFailWithTypedErrorsNamingFeatureAndShapes) {
    auto model = MLModel::load(modelFixture("Joint.mlmodelc"));
    auto good = floatArray({1, 4, 1}, {1, 2, 3, 4});
    auto shortArray = floatArray({1, 3, 1}, {1, 2, 3});
    auto integers = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 4, 1}, MLMultiArrayDataType::Int32);
    struct Case {
        std::string name;
        std::map<std::string, MLFeatureValue> features;
        MLModelError::Code code;
        std::vector<std::string> mentions;
    };
    // The missing case supplies only encoder_step, yet the message must still show decoder_step's
    // expected [1, 4, 1].
    const std::vector<Case> cases = {
        {"missing",
         {{"encoder_step", MLFeatureValue(good)}},
         MLModelError::Code::featureMissing,
         {"\"decoder_step\"", "[1, 4, 1]"}},
        {"wrong shape",
         {{"encoder_step", MLFeatureValue(good)}, {"decoder_step", MLFeatureValue(shortArray)}},
         MLModelError::Code::featureShapeMismatch,
         {"\"decoder_step\"", "[1, 3, 1]", "expected [1, 4, 1]"}},
        {"wrong data type",
         {{"encoder_step", MLFeatureValue(integers)}, {"decoder_step", MLFeatureValue(good)}},
         MLModelError::Code::featureTypeMismatch,
         {"\"encoder_step\"", "Int32", "131104", "Float32"}},
        {"not an array",
         {{"encoder_step", MLFeatureValue(good)}, {"decoder_step", MLFeatureValue(2.5)}},
         MLModelError::Code::featureTypeMismatch,
         {"\"decoder_step\"", "double"}},
    };
    for (const auto& c : cases) {
        std::string message;
        std::filesystem::path named;
        // modelErrorCode also fills named with the path the error carries, which must be the Joint
        // bundle.
        EXPECT_EQ(modelErrorCode([&] { model->prediction(MLDictionaryFeatureProvider(c.features)); }, &message, &named),
                  c.code)
            << c.name;
        EXPECT_EQ(named, modelFixture("Joint.mlmodelc")) << c.name << ": the error names the model it comes from";
        for (const auto& mention : c.mentions)
            EXPECT_NE(message.find(mention), std::string::npos) << c.name << ": " << message;
    }
    MLPredictionOptions badBacking;
    // A one-dimensional backing of two elements does not fit token_id's [1, 1, 1] output, so it
    // must be refused as outputBackingInvalid.
    badBacking.outputBackings["token_id"] =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{2}, MLMultiArrayDataType::Int32);
    MLDictionaryFeatureProvider input({{"encoder_step", MLFeatureValue(good)}, {"decoder_step", MLFeatureValue(good)}});
    EXPECT_EQ(modelErrorCode([&] { model->prediction(input, badBacking); }), MLModelError::Code::outputBackingInvalid);
}

// audio_input accepts [1, n] for n up to 4160. energy equals 0.5 * n for n copies of 0.5 (8.5 for
// n = 17), and echo must take the input's shape.
TEST(MLModelPrediction, FlexibleInputsFollowTheirRangeAndRenamedOutputs) {
    auto model = MLModel::load(modelFixture("Renamed.mlmodelc"));
    for (int64_t length : {1, 17, 4160}) {
        std::vector<float> values(static_cast<size_t>(length), 0.5f);
        auto result = model->prediction(
            MLDictionaryFeatureProvider({{"audio_input", MLFeatureValue(floatArray({1, length}, values))}}));
        EXPECT_FLOAT_EQ(result->featureValue("energy")->multiArrayValue()->value(0), 0.5f * static_cast<float>(length));
        EXPECT_EQ(result->featureValue("echo")->multiArrayValue()->shape(), (std::vector<int64_t>{1, length}));
    }
    // 4161 is one past the range's upper bound of 4160.
    std::vector<float> tooLong(4161, 1.0f);
    EXPECT_EQ(modelErrorCode([&] {
                  model->prediction(
                      MLDictionaryFeatureProvider({{"audio_input", MLFeatureValue(floatArray({1, 4161}, tooLong))}}));
              }),
              MLModelError::Code::featureShapeMismatch);
}

TEST(MLModelPrediction, GraphsAskingForImpossibleSizesFailWithATypedError) {
    // A reshape target whose element count overflows 64 bits, and a
    // constant of 8589934593 floats (34 GB).
    for (const char* name : {"HugeReshape.mlmodelc", "HugeConstant.mlmodelc"}) {
        auto model = MLModel::load(modelFixture(name));
        std::string message;
        EXPECT_EQ(modelErrorCode(
                      [&] {
                          model->prediction(
                              MLDictionaryFeatureProvider({{"x", MLFeatureValue(floatArray({1, 4}, {1, 2, 3, 4}))}}));
                      },
                      &message),
                  MLModelError::Code::predictionFailed)
            << name;
        // The message must name the failing bundle, such as HugeReshape.mlmodelc.
        EXPECT_NE(message.find(name), std::string::npos) << message;
    }
}

TEST(MLModelPrediction, DepthwiseConvolutionsMatchTheirFullForm) {
    // Per-channel 1-D convolutions take their own kernel; the same weights as a
    // block-diagonal full convolution go through the general one.
    auto model = MLModel::load(modelFixture("DepthwiseConv1d.mlmodelc"));
    // 33 values fill a [1, 3, 11] input: three channels of 11 samples each, taken from a sine plus
    // a small ramp.
    std::vector<float> values(33);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = 3.0f * std::sin(0.7f * static_cast<float>(i)) + 0.1f * static_cast<float>(i);
    auto result =
        model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floatArray({1, 3, 11}, values))}}));
    // For both geometries, shapes must match first, then every element must agree within 1e-5.
    for (const std::string geometry : {"strided", "padded"}) {
        auto depthwise = result->featureValue("depthwise_" + geometry)->multiArrayValue();
        auto full = result->featureValue("full_" + geometry)->multiArrayValue();
        ASSERT_EQ(depthwise->shape(), full->shape()) << geometry;
        for (int64_t i = 0; i < full->count(); ++i)
            EXPECT_NEAR(depthwise->value(i), full->value(i), 1e-5) << geometry << " element " << i;
    }
}

// Every call that starts is counted, including one that throws: two successes plus the empty-input
// failure make 3. resetPredictionCount returns the count to zero.
TEST(MLModelPrediction, CountsEveryPredictionStartedUntilReset) {
    auto model = MLModel::load(modelFixture("Scale.mlmodelc"));
    EXPECT_EQ(model->predictionCount(), 0u);
    const MLDictionaryFeatureProvider good({{"x", MLFeatureValue(floatArray({1, 640, 1}, ramp(640, 0.5f)))}});
    (void)model->prediction(good);
    (void)model->prediction(good, MLPredictionOptions{});
    EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider({})), MLModelError);
    EXPECT_EQ(model->predictionCount(), 3u);
    model->resetPredictionCount();
    EXPECT_EQ(model->predictionCount(), 0u);
}

// The observer sees each prediction's own input before it runs, failing
// ones included, until it is cleared.
TEST(MLModelPrediction, AnObserverSeesEveryInputUntilCleared) {
    auto model = MLModel::load(modelFixture("Scale.mlmodelc"));
    std::vector<float> seen;
    // The observer records element 1 of x, or NaN when the input has no x.
    model->observePredictions([&](const coreml::MLFeatureProvider& input) {
        const auto value = input.featureValue("x");
        seen.push_back(value ? static_cast<float>(value->multiArrayValue()->value(1)) : NAN);
    });
    (void)model->prediction(
        MLDictionaryFeatureProvider({{"x", MLFeatureValue(floatArray({1, 640, 1}, ramp(640, 0.5f)))}}));
    // The failing call is still observed and adds the NaN.
    EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider({})), MLModelError);
    // An empty function clears the observer, so the next prediction adds nothing and seen ends
    // with two entries.
    model->observePredictions({});
    (void)model->prediction(
        MLDictionaryFeatureProvider({{"x", MLFeatureValue(floatArray({1, 640, 1}, ramp(640, 2)))}}));
    ASSERT_EQ(seen.size(), 2u);
    // With ramp 0.5, element 1 is 0.5 - 3 = -2.5.
    EXPECT_EQ(seen[0], -2.5f);
    EXPECT_TRUE(std::isnan(seen[1]));
}

TEST(MLModelPrediction, BatchPredictionsGiveOneResultPerInputInOrder) {
    auto model = MLModel::load(modelFixture("Scale.mlmodelc"));
    std::vector<std::shared_ptr<coreml::MLFeatureProvider>> inputs;
    for (float scale : {0.5f, 1.0f, 2.0f})
        inputs.push_back(std::make_shared<MLDictionaryFeatureProvider>(
            std::map<std::string, MLFeatureValue>{{"x", MLFeatureValue(floatArray({1, 640, 1}, ramp(640, scale)))}}));
    // The batch must return one result per input, in input order.
    const auto results = model->predictions(coreml::MLArrayBatchProvider(inputs));
    ASSERT_EQ(results.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto single = model->prediction(*inputs[i]);
        EXPECT_EQ(results[i]->featureValue("y")->multiArrayValue()->value(639),
                  single->featureValue("y")->multiArrayValue()->value(639));
    }
    // Three batch items plus three single calls give 6, so each batch item counts once.
    EXPECT_EQ(model->predictionCount(), 6u);
    // An empty batch gives an empty vector rather than an error.
    EXPECT_TRUE(model->predictions(coreml::MLArrayBatchProvider({})).empty());
}
