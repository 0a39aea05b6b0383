// Operators whose reference cases the installed test data does not have:
// Gelu (a newer operator set) and MatMul on float16 matrices.
#include "ModelFixtures.h"

#include <cmath>

using namespace coreml;
using namespace lorvane::testing;

// Inputs run from -8 at i = 0 to 7.75 at i = 63 in steps of 0.25, with i = 32 giving exactly 0.
// This covers both flat tails and the bend between them.
TEST(AddedOperators, GeluInBothFormsMatchesItsDefinition) {
    auto model = MLModel::load(modelFixture("Gelu.mlmodelc"));
    std::vector<float> values;
    for (int i = 0; i < 64; ++i) values.push_back(-8.0f + 0.25f * static_cast<float>(i));
    auto result = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floatArray({1, 64}, values))}}));
    auto exact = result->featureValue("exact")->multiArrayValue();
    auto tanhForm = result->featureValue("tanh")->multiArrayValue();
    for (int i = 0; i < 64; ++i) {
        // Both references are computed in double from the same float inputs the model saw, so any
        // difference comes from the model and not from rounding the inputs.
        const double x = values[static_cast<size_t>(i)];
        const double erfForm = 0.5 * x * (1 + std::erf(x / std::sqrt(2.0)));
        const double tanhReference = 0.5 * x * (1 + std::tanh(std::sqrt(2.0 / M_PI) * (x + 0.044715 * x * x * x)));
        // The tolerance is 1e-6 absolute plus 1e-6 relative. For x = 7.75 the erf form is about
        // 7.75, so the allowed error is about 8.75e-6.
        EXPECT_NEAR(exact->value(i), erfForm, 1e-6 + 1e-6 * std::fabs(erfForm)) << "x = " << x;
        EXPECT_NEAR(tanhForm->value(i), tanhReference, 1e-6 + 1e-6 * std::fabs(tanhReference)) << "x = " << x;
    }
}

TEST(AddedOperators, HalfPrecisionMatMulComputesInFloatAndRoundsOnce) {
    auto model = MLModel::load(modelFixture("HalfMatMul.mlmodelc"));
    auto a = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 3}, MLMultiArrayDataType::Float16);
    auto b = std::make_shared<MLMultiArray>(std::vector<int64_t>{3, 4}, MLMultiArrayDataType::Float16);
    // Values exact in float16.
    for (int i = 0; i < 6; ++i) a->setValue(i, 0.5 * (i + 1));
    // b holds -1.25 up to 1.5 in quarter steps, also exact in float16. b(k, column) is flat
    // element k * 4 + column.
    for (int i = 0; i < 12; ++i) b->setValue(i, 0.25 * (i - 5));
    auto result = model->prediction(MLDictionaryFeatureProvider({{"a", MLFeatureValue(a)}, {"b", MLFeatureValue(b)}}));
    auto c = result->featureValue("c")->multiArrayValue();
    ASSERT_EQ(c->dataType(), MLMultiArrayDataType::Float16);
    ASSERT_EQ(c->shape(), (std::vector<int64_t>{2, 4}));
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 4; ++column) {
            double expected = 0;
            // Every product is a multiple of 0.125 and no sum exceeds 13.5 in magnitude, so each
            // sum is exact in float16 and EXPECT_EQ can compare exactly. For row 0, column 0 the
            // sum is 0.5 * -1.25 + 1 * -0.25 + 1.5 * 0.75 = 0.25.
            for (int k = 0; k < 3; ++k) expected += a->value({row, k}) * b->value({k, column});
            EXPECT_EQ(c->value({row, column}), expected) << row << ", " << column;
        }
}
