/*
 * Checks how StyleTTS2MultiArray makes Core ML arrays from flat vectors and reads them back as
 * floats in logical order. Made arrays must be contiguous, and their value count must equal the
 * shape's product. Reading must convert Float16, Int32 and Double elements and follow the strides
 * of padded or permuted layouts. The last test runs two fixture duration predictors, one of which
 * hands out logits as padded Float16, and expects equal floats from both.
 */
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.h"
#include "TestPaths.h"

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Floats = std::vector<float>;
using Shape = std::vector<int64_t>;

TEST(StyleTTS2MultiArray, MakesContiguousArraysOfTheShape) {
    const auto ints = StyleTTS2MultiArray::makeInt32(std::vector<int32_t>{0, 5, 9}, {1, 3});
    EXPECT_EQ(ints->dataType(), MLMultiArrayDataType::Int32);
    EXPECT_EQ(StyleTTS2MultiArray::shape(*ints), (Shape{1, 3}));
    // extractFloats also reads Int32 storage, giving each id as a float.
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*ints), (Floats{0, 5, 9}));

    const auto floats = StyleTTS2MultiArray::makeFloat32(Floats{1.5f, -2, 3, 4, 5, 6}, {1, 2, 3});
    EXPECT_TRUE(floats->isContiguous());
    // Row-major order: [0, 1, 0] is the fourth value, 4.
    EXPECT_EQ(floats->value({0, 1, 0}), 4.0);
    // An empty shape is a scalar holding one value; any zero dimension makes the count zero.
    EXPECT_EQ(StyleTTS2MultiArray::makeFloat32(Floats{7}, {})->count(), 1);
    EXPECT_EQ(StyleTTS2MultiArray::makeFloat32(Floats{}, {1, 0, 4})->count(), 0);

    // A count that is not the shape's product, also when the product overflows, is refused.
    EXPECT_THROW(StyleTTS2MultiArray::makeFloat32(Floats{1, 2}, {1, 3}), std::invalid_argument);
    // An empty shape has a product of one, so two values are refused.
    EXPECT_THROW(StyleTTS2MultiArray::makeInt32(std::vector<int32_t>{1, 2}, {}), std::invalid_argument);
    // The product 2^120 overflows 64 bits and must not wrap round to a count that seems to match.
    EXPECT_THROW(StyleTTS2MultiArray::makeFloat32(Floats{1}, {1ll << 40, 1ll << 40, 1ll << 40}), std::invalid_argument);
    // Negative dimensions are refused even though -1 × -2 equals the two values given.
    EXPECT_THROW(StyleTTS2MultiArray::makeFloat32(Floats{1, 2}, {-1, -2}), std::invalid_argument);
}

TEST(StyleTTS2MultiArray, ReadsEveryTypeAndLayoutInLogicalOrder) {
    MLMultiArray half({2}, MLMultiArrayDataType::Float16);
    half.setValue(0, 0.5);
    half.setValue(1, -2.0);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(half), (Floats{0.5f, -2.0f}));
    MLMultiArray integer({1}, MLMultiArrayDataType::Int32);
    integer.setValue(0, 3);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(integer), Floats{3.0f});
    MLMultiArray precise({2}, MLMultiArrayDataType::Double);
    precise.setValue(0, 0.1);
    precise.setValue(1, 1e300);
    // A Double beyond float range comes back as infinity.
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(precise), (Floats{0.1f, std::numeric_limits<float>::infinity()}));

    // Rows padded to 4 (the padding must not show) and the same values stored column-major.
    std::vector<float> padded = {1, 2, 3, -99, 4, 5, 6, -99};
    std::vector<float> permuted = {1, 4, 2, 5, 3, 6};
    // Strides {4, 1} skip the padding slot after each row, and strides {1, 2} read the
    // column-major buffer.
    const MLMultiArray paddedArray(padded.data(), {2, 3}, MLMultiArrayDataType::Float32, {4, 1});
    const MLMultiArray permutedArray(permuted.data(), {2, 3}, MLMultiArrayDataType::Float32, {1, 2});
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(paddedArray), (Floats{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(permutedArray), (Floats{1, 2, 3, 4, 5, 6}));
}

// The fixture's duration predictor variant hands its logits out as Float16 in
// rows padded to 16; read back, they equal the plain model's Float32 logits.
TEST(StyleTTS2MultiArray, ReadsPaddedFloat16OutputsAsTheRuntimeHandsThemOut) {
    const std::filesystem::path fixtures = VOKALINE_STYLETTS2_MODELS_DIR;
    const auto plain = coreml::MLModel::load(fixtures / "styletts2/duration_predictor_fp16.mlmodelc");
    const auto half = coreml::MLModel::load(fixtures / "Variants/duration_float16_logits.mlmodelc");
    Floats dEn(6 * 5);
    // Distinct values fill d_en, laid out as [1, 6, 5].
    for (size_t i = 0; i < dEn.size(); ++i) dEn[i] = static_cast<float>(50 + i * 3);
    const coreml::MLDictionaryFeatureProvider input({
        {"d_en", StyleTTS2MultiArray::makeFloat32(dEn, {1, 6, 5})},
        {"s", StyleTTS2MultiArray::makeFloat32(Floats(128, 0.0f), {1, 128})},
        {"text_mask", StyleTTS2MultiArray::makeFloat32(Floats(5, 0.0f), {1, 5})},
    });
    const auto plainLogits = plain->prediction(input)->featureValue("logits")->multiArrayValue();
    const auto halfLogits = half->prediction(input)->featureValue("logits")->multiArrayValue();
    // The variant's output must really be Float16 and non-contiguous, with rows 16 apart, or the
    // comparison would not reach the strided path.
    ASSERT_EQ(halfLogits->dataType(), MLMultiArrayDataType::Float16);
    ASSERT_FALSE(halfLogits->isContiguous());
    EXPECT_EQ(halfLogits->strides()[1], 16);
    const Floats expected = StyleTTS2MultiArray::extractFloats(*plainLogits);
    ASSERT_EQ(expected.size(), 50u);
    // Exact equality, not a tolerance.
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*halfLogits), expected);
}
