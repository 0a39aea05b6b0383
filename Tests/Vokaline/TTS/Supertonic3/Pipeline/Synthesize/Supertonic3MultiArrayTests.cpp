/*
 * Tests for Supertonic3MultiArray, which wraps flat value lists into Core ML multi-arrays and
 * reads them back as floats. Creation is checked for element type, shape, contiguity and row-major
 * order, and for shape mismatches reported as invalidTensorShape. Extraction is checked for Int32,
 * Float16 and Double input and for strided layouts, where the logical elements come back rather
 * than the raw buffer.
 */
#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

// Returns the Supertonic3Error the body throws, and throws a runtime_error if it throws none, so a
// missing refusal fails the test.
Supertonic3Error shapeFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const Supertonic3Error& error) {
        return error;
    }
    throw std::runtime_error("no error");
}

}  // namespace

TEST(Supertonic3MultiArray, MakesContiguousArraysInListOrder) {
    const auto floats = Supertonic3MultiArray::makeFloat32({1, 2, 3, 4, 5, 6}, {1, 2, 3});
    EXPECT_EQ(floats->dataType(), MLMultiArrayDataType::Float32);
    EXPECT_EQ(floats->shape(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_TRUE(floats->isContiguous());
    // Row-major order: index {0, 1, 0} is offset 3, the fourth value.
    EXPECT_EQ(floats->value(std::vector<std::int64_t>{0, 1, 0}), 4.0);
    const auto ints = Supertonic3MultiArray::makeInt32({-2147483647 - 1, 7}, {2});
    EXPECT_EQ(ints->dataType(), MLMultiArrayDataType::Int32);
    // The smallest Int32 comes back unchanged.
    EXPECT_EQ(ints->value(0), -2147483648.0);
    EXPECT_EQ(Supertonic3MultiArray::makeFloat32({9}, {})->count(), 1);  // an empty shape holds one value
}

TEST(Supertonic3MultiArray, RefusesCountsThatDoNotFitTheShape) {
    const auto floats = shapeFailure([] { Supertonic3MultiArray::makeFloat32({1, 2, 3}, {1, 2}); });
    EXPECT_STREQ(floats.what(), "Supertonic3 makeFloat32 tensor shape mismatch: expected 2 (shape [1, 2]), got 3");
    const auto ints = shapeFailure([] { Supertonic3MultiArray::makeInt32({1}, {0, 4, 2}); });
    EXPECT_EQ(ints.text(), "makeInt32");
    EXPECT_EQ(ints.expected(), "0 (shape [0, 4, 2])");
    EXPECT_EQ(ints.kind(), Supertonic3Error::Kind::invalidTensorShape);

    // A product beyond 64 bits matches no count, however it would wrap.
    const std::int64_t big = std::int64_t{1} << 32;
    const auto wrapped = shapeFailure([&] { Supertonic3MultiArray::makeFloat32({}, {big, big}); });
    // The wrapped product would be 0, equal to the empty list's count, yet the call is refused and
    // reports that count.
    EXPECT_EQ(wrapped.got(), "0");

    // The runtime's own refusals pass unchanged.
    EXPECT_THROW(Supertonic3MultiArray::makeFloat32({1, 2}, {-1, -2}), std::invalid_argument);
}

TEST(Supertonic3MultiArray, ExtractsLogicalElementsOfAnyTypeAndLayout) {
    const auto ints = Supertonic3MultiArray::makeInt32({7, -2}, {2});
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*ints), (std::vector<float>{7.0f, -2.0f}));

    MLMultiArray halves({3}, MLMultiArrayDataType::Float16);
    halves.setValue(0, 0.333251953125);  // exactly representable in half precision
    // -65504 is the largest finite half-precision magnitude.
    halves.setValue(1, -65504);
    halves.setValue(2, 1e-7);  // a subnormal half
    const auto widened = Supertonic3MultiArray::extractFloats(halves);
    EXPECT_EQ(widened[0], 0.333251953125f);
    EXPECT_EQ(widened[1], -65504.0f);
    // A subnormal half is rounded when stored, so the expected value is whatever the array reads
    // back.
    EXPECT_EQ(widened[2], static_cast<float>(halves.value(2)));

    MLMultiArray doubles({2}, MLMultiArrayDataType::Double);
    doubles.setValue(0, 0.1);
    // 1e300 overflows float and becomes infinity.
    doubles.setValue(1, 1e300);
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(doubles),
              (std::vector<float>{0.1f, std::numeric_limits<float>::infinity()}));

    // Rows of 3 padded to 4, and a transposed view: the logical elements, not the buffer.
    std::vector<float> padded = {1, 2, 3, -1, 4, 5, 6, -1};
    // Strides {4, 1} skip the -1 padding after each row of three.
    MLMultiArray rows(padded.data(), {2, 3}, MLMultiArrayDataType::Float32, {4, 1});
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(rows), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    std::vector<float> dense = {1, 2, 3, 4, 5, 6};
    // Strides {1, 3} read element (i, j) at offset i + 3j, so row 0 is 1, 4.
    MLMultiArray transposed(dense.data(), {3, 2}, MLMultiArrayDataType::Float32, {1, 3});
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(transposed), (std::vector<float>{1, 4, 2, 5, 3, 6}));
}
