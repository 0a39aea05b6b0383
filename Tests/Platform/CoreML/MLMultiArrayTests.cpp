/*
 * Tests for the strided multi-array: element counts, default row-major strides and zero fill, and
 * how indices map to storage for padded and permuted strides over wrapped memory with a release
 * callback. Further tests cover how written doubles convert into each element type, rejection of
 * inconsistent shapes and strides, and the typed allocation error raised before any buffer exists
 * when a byte size, element count or strided reach overflows 64 bits. A local helper builds
 * numbered arrays in several layouts, so logical reads, copyLogicalElements and the typed
 * shapedArrayValue views of MLFeatureValue are checked against one expected sequence.
 */
#include "Platform/CoreML/MLFeatureValue.h"
#include "Platform/CoreML/MLMultiArray.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

using coreml::MLMultiArray;
using coreml::MLMultiArrayAllocationError;
using coreml::MLMultiArrayDataType;

TEST(MLMultiArray, ContiguousArraysAreZeroedAndRowMajor) {
    MLMultiArray array({2, 3, 4}, MLMultiArrayDataType::Float32);
    EXPECT_EQ(array.count(), 24);
    // Row-major strides are products of the later dimensions: 3 * 4 = 12, then 4, then 1.
    EXPECT_EQ(array.strides(), (std::vector<int64_t>{12, 4, 1}));
    EXPECT_TRUE(array.isContiguous());
    for (int64_t i = 0; i < array.count(); ++i) EXPECT_EQ(array.value(i), 0.0);
    // Index {1, 2, 3} maps to 1*12 + 2*4 + 3 = 23, the last of the 24 elements, which is why the
    // flat read and the raw float pointer both find it at 23.
    array.setValue({1, 2, 3}, 7.5);
    EXPECT_EQ(array.value(23), 7.5);
    EXPECT_EQ(static_cast<float*>(array.dataPointer())[23], 7.5f);
    // Flat indices run from 0 to count - 1, and each component of a multi-index must be below its
    // dimension, so 24 and a middle index of 3 both throw.
    EXPECT_THROW(array.value(24), std::out_of_range);
    EXPECT_THROW(array.value({0, 3, 0}), std::out_of_range);
}

TEST(MLMultiArray, PaddedStridesMapLogicalElementsAndFillSkipsPadding) {
    // Shape [2, 3] with rows padded to 16 elements.
    std::vector<float> storage(32, -1.0f);
    bool released = false;
    {
        // The deleter runs when the array is destroyed and records whether it got back the same
        // pointer the array wrapped.
        MLMultiArray array(storage.data(), {2, 3}, MLMultiArrayDataType::Float32, {16, 1},
                           [&](void* bytes) { released = bytes == storage.data(); });
        EXPECT_FALSE(array.isContiguous());
        // Logical index 4 is row 1, column 1, so its storage offset is 1*16 + 1 = 17.
        EXPECT_EQ(array.storageOffset(4), 17);
        // fill writes only logical elements; the padding floats after each row keep -1, which is
        // checked after the scope closes.
        array.fill(2.0);
        for (int64_t i = 0; i < array.count(); ++i) EXPECT_EQ(array.value(i), 2.0);
        // Logical index 5 is row 1, column 2, at storage offset 16 + 2 = 18.
        array.setValue(5, 9.0);
        EXPECT_EQ(storage[18], 9.0f);
    }
    // Leaving the scope destroyed the array, which must have called the release callback with
    // storage.data().
    EXPECT_TRUE(released);
    // Only the six logical elements changed.
    for (size_t i = 0; i < storage.size(); ++i) {
        // Storage 0..2 holds row 0 and 16..18 holds row 1; every other float is padding.
        const bool logical = (i < 3) || (i >= 16 && i < 19);
        if (!logical) {
            EXPECT_EQ(storage[i], -1.0f) << i;
        }
    }
}

TEST(MLMultiArray, ElementTypesConvertThroughValueAccess) {
    struct Case {
        MLMultiArrayDataType type;
        double written;
        double read;
    };
    // Each case fills a three-element array and reads back element 2: Float16 rounds 0.333333 to
    // the nearest half value, Int32 saturates 1e12 and -1e12 to the int32 limits and turns NaN
    // into 0, Double keeps a tiny value exactly, and Float32 gives back 0.1 only as the widened
    // float.
    const Case cases[] = {
        {MLMultiArrayDataType::Float16, 0.333333, 0.333251953125},
        {MLMultiArrayDataType::Int32, -7.0, -7.0},
        {MLMultiArrayDataType::Int32, 1e12, 2147483647.0},
        {MLMultiArrayDataType::Int32, -1e12, -2147483648.0},
        {MLMultiArrayDataType::Int32, std::nan(""), 0.0},
        {MLMultiArrayDataType::Double, 1e-300, 1e-300},
        {MLMultiArrayDataType::Float32, 0.1, static_cast<double>(0.1f)},
    };
    for (const auto& c : cases) {
        MLMultiArray array({3}, c.type);
        array.fill(c.written);
        // describe names the type in a failure, since several cases share Int32.
        EXPECT_EQ(array.value(2), c.read) << coreml::describe(c.type);
    }
    // Pins the underlying integers of two enumerators, so a renumbering of the enum fails here.
    EXPECT_EQ(static_cast<int>(MLMultiArrayDataType::Float32), 65568);
    EXPECT_EQ(static_cast<int>(MLMultiArrayDataType::Int32), 131104);
}

TEST(MLMultiArray, RejectsInconsistentConstruction) {
    // A negative dimension throws invalid_argument before anything is allocated.
    EXPECT_THROW(MLMultiArray({2, -1}, MLMultiArrayDataType::Float32), std::invalid_argument);
    float value = 0;
    // The shape has two dimensions but only one stride is given.
    EXPECT_THROW(MLMultiArray(&value, {1, 1}, MLMultiArrayDataType::Float32, {1}), std::invalid_argument);
    // Wrapping a null data pointer is refused as well.
    EXPECT_THROW(MLMultiArray(nullptr, {2}, MLMultiArrayDataType::Float32, {1}), std::invalid_argument);
}

namespace {

// A [2, 3, 4] array of `type` whose logical element i holds i - 5, laid out
// with `strides` in memory of its own (the padding poisoned).
std::shared_ptr<MLMultiArray> numberedArray(MLMultiArrayDataType type, std::vector<int64_t> strides) {
    int64_t span = 1;
    const std::vector<int64_t> shape{2, 3, 4};
    // The reach is one past the largest offset any index can hit, given non-negative strides: for
    // {64, 16, 1} it is 1 + 64 + 2*16 + 3 = 100 elements.
    for (size_t d = 0; d < shape.size(); ++d) span += (shape[d] - 1) * strides[d];
    auto* bytes = new std::byte[static_cast<size_t>(span) * coreml::byteSize(type)];
    // Every byte, padding included, starts as 0x7f, so a stray read of padding does not look like
    // a written value.
    std::memset(bytes, 0x7f, static_cast<size_t>(span) * coreml::byteSize(type));
    auto array = std::make_shared<MLMultiArray>(bytes, shape, type, std::move(strides),
                                                [](void* p) { delete[] static_cast<std::byte*>(p); });
    // Values run from -5 to 18, which Float16 and Int32 both hold exactly, so every type can be
    // compared with the float expectation.
    for (int64_t i = 0; i < array->count(); ++i) array->setValue(i, static_cast<double>(i - 5));
    return array;
}

}  // namespace

TEST(MLMultiArray, LogicalReadsFollowStridesForEveryType) {
    // {1, 2, 6} and {3, 1, 6} still cover offsets 0..23 exactly once, in an order unlike
    // row-major: in the first, index {1, 2, 3} sits at 1 + 4 + 18 = 23.
    const std::vector<std::vector<int64_t>> layouts = {
        {12, 4, 1},   // contiguous
        {64, 16, 1},  // padded rows
        {1, 2, 6},    // innermost dimension outermost in memory
        {3, 1, 6},    // permuted
    };
    for (auto type : {MLMultiArrayDataType::Float32, MLMultiArrayDataType::Float16, MLMultiArrayDataType::Double,
                      MLMultiArrayDataType::Int32})
        for (const auto& strides : layouts) {
            SCOPED_TRACE(coreml::describe(type) + " strides " + std::to_string(strides[0]) + "," +
                         std::to_string(strides[1]) + "," + std::to_string(strides[2]));
            const auto array = numberedArray(type, strides);
            std::vector<float> floats(24, -100.0f);
            // copyLogicalElements writes in logical row-major order into the float buffer whatever
            // the strides and element type are, so floats[i] must be i - 5.
            coreml::copyLogicalElements(*array, floats.data());
            for (int64_t i = 0; i < 24; ++i) EXPECT_EQ(floats[static_cast<size_t>(i)], static_cast<float>(i - 5));

            const coreml::MLFeatureValue value(array);
            const auto asFloat = value.shapedArrayValue<float>();
            const auto asInt = value.shapedArrayValue<int32_t>();
            const auto asHalf = value.shapedArrayValue<coreml::Half>();
            // shapedArrayValue<T> yields a value only when T is exactly the array's element type;
            // it converts nothing.
            EXPECT_EQ(asFloat.has_value(), type == MLMultiArrayDataType::Float32);
            EXPECT_EQ(asInt.has_value(), type == MLMultiArrayDataType::Int32);
            EXPECT_EQ(asHalf.has_value(), type == MLMultiArrayDataType::Float16);
            for (int64_t i = 0; i < 24; ++i) {
                const auto at = static_cast<size_t>(i);
                if (asFloat) {
                    EXPECT_EQ(asFloat->scalars.at(at), static_cast<float>(i - 5));
                }
                if (asInt) {
                    EXPECT_EQ(asInt->scalars.at(at), i - 5);
                }
                if (asHalf) {
                    EXPECT_EQ(asHalf->scalars.at(at).toFloat(), static_cast<float>(i - 5));
                }
            }
            for (const auto* shape : {asFloat ? &asFloat->shape : nullptr, asInt ? &asInt->shape : nullptr,
                                      asHalf ? &asHalf->shape : nullptr}) {
                if (shape) {
                    EXPECT_EQ(*shape, (std::vector<int64_t>{2, 3, 4}));
                }
            }
        }
    // A feature value that is not an array gives no shaped array at all.
    EXPECT_FALSE(coreml::MLFeatureValue(int64_t{3}).shapedArrayValue<float>().has_value());
}

// Shapes whose byte size or strided reach wraps a 64-bit count: each fails
// with the allocation error before a buffer exists (a wrapped size would
// have made a buffer of a few bytes that the array then writes far past).
TEST(MLMultiArray, SizesThatWrapFailBeforeAnyBufferIsMade) {
    // Powers of two make the byte products below land exactly on multiples of 2^64, so a plain
    // multiplication would wrap.
    constexpr int64_t p61 = int64_t(1) << 61, p62 = int64_t(1) << 62;
    using Type = MLMultiArrayDataType;
    struct Case {
        std::vector<int64_t> shape;
        Type type;
    };
    const std::vector<Case> owned = {
        {{1, p62, 1}, Type::Float32},  // 2^64 bytes, wraps to 0
        {{1, p61, 1}, Type::Double},   // 2^64 bytes
        {{p62}, Type::Int32},
        {{1, p62, 1}, Type::Float16},  // 2^63 bytes: past any offset
        {{p61 + 1, 1}, Type::Double},  // 2^64 + 8 bytes, wraps to 8
        {{int64_t(1) << 31, int64_t(1) << 31}, Type::Double},
        {{int64_t(1) << 40, int64_t(1) << 40}, Type::Float32},  // the element count itself wraps
        {{3, p61}, Type::Float16},
    };
    // Owned arrays compute their own byte size, and each shape here overflows that size or the
    // element count before any allocation.
    for (const Case& c : owned) {
        SCOPED_TRACE(::testing::PrintToString(c.shape) + " " + coreml::describe(c.type));
        EXPECT_THROW(MLMultiArray(c.shape, c.type), MLMultiArrayAllocationError);
    }

    struct Wrapped {
        std::vector<int64_t> shape;
        std::vector<int64_t> strides;
        Type type;
    };
    // These wrap external memory, so nothing is allocated, yet an overflowing reach is reported
    // with the same allocation error: for example, {4} with stride -p62 reaches -3 * 2^62
    // elements.
    const std::vector<Wrapped> wrapped = {
        {{4, 1}, {p62, 1}, Type::Float32},    // 3 × 2^62 elements of reach
        {{1, 3}, {1, p61}, Type::Double},     // 2 × 2^61 elements of 8 bytes
        {{2, 2}, {p62, p62}, Type::Float16},  // the two dimensions' reach adds up past 2^63
        {{4}, {-p62}, Type::Int32},           // backwards as far
        {{2}, {INT64_MIN}, Type::Float32},
    };
    float memory[4] = {};
    for (const Wrapped& c : wrapped) {
        SCOPED_TRACE(::testing::PrintToString(c.shape) + " strides " + ::testing::PrintToString(c.strides));
        EXPECT_THROW(MLMultiArray(memory, c.shape, c.type, c.strides), MLMultiArrayAllocationError);
    }

    // The error is an allocation failure to anyone catching those, and names the array.
    try {
        MLMultiArray({1, p62, 1}, Type::Float32);
        ADD_FAILURE() << "no error";
    } catch (const std::bad_alloc& error) {
        EXPECT_STREQ(
            error.what(),
            "a Float32 multi-array of shape [1, 4611686018427387904, 1] needs more bytes than memory can hold");
    }
    // Arrays whose sizes fit are made as before, empty and padded ones included.
    EXPECT_EQ(MLMultiArray({0, p62}, Type::Double).count(), 0);
    // Strides {2, 1} over four floats put {1, 1} at offset 3 of the zeroed memory.
    EXPECT_EQ(MLMultiArray(memory, {2, 2}, Type::Float32, {2, 1}).value({1, 1}), 0.0);
    // With a zero dimension no index exists, so the p62 stride reaches nothing.
    EXPECT_EQ(MLMultiArray(memory, {p62, 0}, Type::Float32, {p62, 1}).count(), 0);
}
