/*
 * Tests KokoroAneArrays, the helpers that read CoreML multi-arrays into flat float vectors and
 * build dense Float16, Float32 and Int32 arrays from values or from other arrays. PaddedHalves
 * builds a strided Float16 view whose padding holds a sentinel, so any read that ignored strides
 * would return wrong numbers. logical() gives the values a correct read must yield. The tests
 * cover the relaxed contiguity rule, conversions between element types and layouts, overflow to
 * infinity when narrowing to Float16, and the exact error text when a value count disagrees with a
 * shape.
 */
#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/ONNX/Float16.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneArrays.h"

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Shape = KokoroAneArrays::Shape;

namespace {

// A Float16 view with padded rows over memory the test keeps: rows of `width`
// values, `pitch` apart, value (r, c) = 10 r + c.
struct PaddedHalves {
    // The buffer is filled with -99 first so the padding between rows holds a value no cell uses.
    // For example, PaddedHalves(3, 4, 7) stores 21 halves, and cell (2, 3) sits at 2 * 7 + 3 = 17
    // holding 23. memory is declared before array, so it is built first and exists when array
    // takes its data pointer.
    PaddedHalves(std::int64_t rows, std::int64_t width, std::int64_t pitch)
        : memory(static_cast<std::size_t>(rows * pitch), onnxgraph::floatToHalf(-99.0f)),
          array(memory.data(), {rows, width}, MLMultiArrayDataType::Float16, {pitch, 1}) {
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < width; ++c)
                memory[static_cast<std::size_t>(r * pitch + c)] =
                    onnxgraph::floatToHalf(static_cast<float>(10 * r + c));
    }
    std::vector<std::uint16_t> memory;
    MLMultiArray array;
};

// Returns the row-major values of a rows by width grid without padding; logical(2, 3) is 0, 1, 2,
// 10, 11, 12.
std::vector<float> logical(std::int64_t rows, std::int64_t width) {
    std::vector<float> values;
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < width; ++c) values.push_back(static_cast<float>(10 * r + c));
    return values;
}

}  // namespace

TEST(KokoroAneArrays, ContiguityIgnoresTheStridesOfDimensionsThatAreNeverSteppedThrough) {
    struct Case {
        Shape shape;
        Shape strides;
        bool contiguous;
    };
    // A dimension of size 0 or 1 is never stepped through, so its stride cannot make the array
    // sparse. {1, 128} with strides {256, 1} therefore reads 128 adjacent values, while {4} with
    // stride 2 skips every other slot.
    const std::vector<Case> cases = {
        {{1, 128}, {256, 1}, true},     // a single padded row: still dense
        {{2, 3}, {3, 1}, true},         //
        {{2, 3}, {4, 1}, false},        // padded rows
        {{3, 1}, {1, 7}, true},         // a trailing size-1 dimension with any stride
        {{2, 1, 3}, {3, 99, 1}, true},  //
        {{0, 4}, {0, 1}, true},         //
        {{4}, {2}, false},              // every other value
        {{}, {}, true},                 // a scalar
    };
    // Every case views this one buffer, and only the shape and stride metadata differ; the largest
    // offset any case reaches is 127.
    std::vector<float> memory(4096);
    for (const auto& [shape, strides, contiguous] : cases) {
        const MLMultiArray array(memory.data(), shape, MLMultiArrayDataType::Float32, strides);
        EXPECT_EQ(KokoroAneArrays::isContiguous(array), contiguous) << ::testing::PrintToString(shape);
    }
    // The runtime's own test is exact, so the two differ on a single padded row.
    const MLMultiArray row(memory.data(), {1, 128}, MLMultiArrayDataType::Float32, {256, 1});
    EXPECT_FALSE(row.isContiguous());
}

TEST(KokoroAneArrays, StridedAndOtherTypedSourcesCopyToTheSameNumbersAsContiguousOnes) {
    const PaddedHalves padded(3, 4, 7);
    const std::vector<float> expected = logical(3, 4);
    // readFloats follows the strides. For the 3 by 4 view with pitch 7 it returns 0 to 3, 10 to 13
    // and 20 to 23, and never the -99 padding.
    EXPECT_EQ(KokoroAneArrays::readFloats(padded.array), expected);

    // The copies are dense arrays of the requested type, so after this they read back the same
    // twelve values with no padding.
    const auto dense16 = KokoroAneArrays::float16Array({3, 4}, padded.array);
    EXPECT_EQ(dense16->dataType(), MLMultiArrayDataType::Float16);
    EXPECT_TRUE(dense16->isContiguous());
    EXPECT_EQ(KokoroAneArrays::readFloats(*dense16), expected);

    const auto dense32 = KokoroAneArrays::float32Array({3, 4}, padded.array);
    EXPECT_EQ(dense32->dataType(), MLMultiArrayDataType::Float32);
    EXPECT_TRUE(dense32->isContiguous());
    EXPECT_EQ(KokoroAneArrays::readFloats(*dense32), expected);

    // The bulk conversions both ways, and a reshaped copy of the same count.
    EXPECT_EQ(KokoroAneArrays::readFloats(*KokoroAneArrays::float16Array({12}, *dense32)), expected);
    EXPECT_EQ(KokoroAneArrays::readFloats(*KokoroAneArrays::float32Array({2, 6}, *dense16)), expected);

    // Int32 and Double sources, contiguous or not, go element by element.
    std::vector<std::int32_t> integers = {1, -2, 3, -4, 5, -6};
    // A stride of 2 over six integers reads indices 0, 2 and 4, which hold 1, 3 and 5.
    const MLMultiArray everyOther(integers.data(), {3}, MLMultiArrayDataType::Int32, {2});
    EXPECT_EQ(KokoroAneArrays::readFloats(everyOther), (std::vector<float>{1, 3, 5}));
    EXPECT_EQ(KokoroAneArrays::readFloats(*KokoroAneArrays::float16Array({3}, everyOther)),
              (std::vector<float>{1, 3, 5}));
    std::vector<double> doubles = {0.5, 1.5, 2.5};
    const MLMultiArray wide(doubles.data(), {3}, MLMultiArrayDataType::Double, {1});
    EXPECT_EQ(KokoroAneArrays::readFloats(*KokoroAneArrays::float32Array({1, 3}, wide)),
              (std::vector<float>{0.5f, 1.5f, 2.5f}));

    // A shape with a zero dimension holds no values, so the read returns an empty vector.
    const MLMultiArray empty(std::vector<std::int64_t>{0, 3}, MLMultiArrayDataType::Float16);
    EXPECT_TRUE(KokoroAneArrays::readFloats(empty).empty());
}

TEST(KokoroAneArrays, ArraysFromValuesAreDenseAndOfTheirType) {
    // 65504 is the largest finite Float16 value and survives narrowing. 1e6 exceeds it and becomes
    // infinity in the Float16 array, while the Float32 copy keeps every value as given.
    const std::vector<float> values = {0.25f, -1.5f, 65504.0f, 1e6f};
    const auto halves = KokoroAneArrays::float16Array({2, 2}, values);
    EXPECT_EQ(halves->dataType(), MLMultiArrayDataType::Float16);
    EXPECT_EQ(KokoroAneArrays::readFloats(*halves),
              (std::vector<float>{0.25f, -1.5f, 65504.0f, std::numeric_limits<float>::infinity()}));
    EXPECT_EQ(KokoroAneArrays::readFloats(*KokoroAneArrays::float32Array({4}, values)), values);
    const std::vector<std::int32_t> ids = {0, 7, -1};
    const auto int32 = KokoroAneArrays::int32Array({1, 3}, ids);
    EXPECT_EQ(int32->dataType(), MLMultiArrayDataType::Int32);
    EXPECT_EQ(int32->value(2), -1);

    // An empty shape is one value.
    const float speed = 1.25f;
    // The product over an empty shape is 1, so a scalar takes exactly one value.
    EXPECT_EQ(KokoroAneArrays::float16Array({}, std::span<const float>(&speed, 1))->count(), 1);
}

TEST(KokoroAneArrays, ACountThatDiffersFromTheShapeIsRefusedNamingBoth) {
    const std::vector<float> five(5);
    // Runs the factory and returns the invalid_argument message, or "no error" so that a missing
    // throw shows up in the string comparison.
    const auto message = [](auto&& make) {
        try {
            make();
        } catch (const std::invalid_argument& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] {
                  KokoroAneArrays::float32Array({2, 3}, five);
              }),
              "the shape holds 6 elements but 5 values were given");
    // The empty shape counts as one element, so five values are refused.
    EXPECT_EQ(message([&] { KokoroAneArrays::float16Array({}, five); }),
              "the shape holds 1 elements but 5 values were given");
    const PaddedHalves padded(2, 2, 3);
    // The 2 by 2 padded source reports its 4 logical values, not the 6 slots it occupies in
    // memory.
    EXPECT_EQ(message([&] { KokoroAneArrays::float32Array({5}, padded.array); }),
              "the shape holds 5 elements but 4 values were given");
    // A negative dimension is refused with the same exception type, even with no values given.
    EXPECT_THROW(KokoroAneArrays::int32Array({-1, 2}, std::vector<std::int32_t>{}), std::invalid_argument);
}
