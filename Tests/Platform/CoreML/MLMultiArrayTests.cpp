#include "Platform/CoreML/MLMultiArray.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

TEST(MLMultiArray, ContiguousArraysAreZeroedAndRowMajor) {
    MLMultiArray array({2, 3, 4}, MLMultiArrayDataType::Float32);
    EXPECT_EQ(array.count(), 24);
    EXPECT_EQ(array.strides(), (std::vector<int64_t>{12, 4, 1}));
    EXPECT_TRUE(array.isContiguous());
    for (int64_t i = 0; i < array.count(); ++i) EXPECT_EQ(array.value(i), 0.0);
    array.setValue({1, 2, 3}, 7.5);
    EXPECT_EQ(array.value(23), 7.5);
    EXPECT_EQ(static_cast<float*>(array.dataPointer())[23], 7.5f);
    EXPECT_THROW(array.value(24), std::out_of_range);
    EXPECT_THROW(array.value({0, 3, 0}), std::out_of_range);
}

TEST(MLMultiArray, PaddedStridesMapLogicalElementsAndFillSkipsPadding) {
    // Shape [2, 3] with rows padded to 16 elements.
    std::vector<float> storage(32, -1.0f);
    bool released = false;
    {
        MLMultiArray array(storage.data(), {2, 3}, MLMultiArrayDataType::Float32, {16, 1},
                           [&](void* bytes) { released = bytes == storage.data(); });
        EXPECT_FALSE(array.isContiguous());
        EXPECT_EQ(array.storageOffset(4), 17);
        array.fill(2.0);
        for (int64_t i = 0; i < array.count(); ++i) EXPECT_EQ(array.value(i), 2.0);
        array.setValue(5, 9.0);
        EXPECT_EQ(storage[18], 9.0f);
    }
    EXPECT_TRUE(released);
    // Only the six logical elements changed.
    for (size_t i = 0; i < storage.size(); ++i) {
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
        EXPECT_EQ(array.value(2), c.read) << coreml::describe(c.type);
    }
    EXPECT_EQ(static_cast<int>(MLMultiArrayDataType::Float32), 65568);
    EXPECT_EQ(static_cast<int>(MLMultiArrayDataType::Int32), 131104);
}

TEST(MLMultiArray, RejectsInconsistentConstruction) {
    EXPECT_THROW(MLMultiArray({2, -1}, MLMultiArrayDataType::Float32), std::invalid_argument);
    float value = 0;
    EXPECT_THROW(MLMultiArray(&value, {1, 1}, MLMultiArrayDataType::Float32, {1}), std::invalid_argument);
    EXPECT_THROW(MLMultiArray(nullptr, {2}, MLMultiArrayDataType::Float32, {1}), std::invalid_argument);
}
