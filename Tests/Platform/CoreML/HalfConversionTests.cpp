#include "ModelFixtures.h"
#include "Platform/Files/FileContents.h"
#include "Platform/ONNX/Float16.h"

#include <cmath>
#include <cstring>
#include <hwy/targets.h>
#include <vector>

#include <gtest/gtest.h>

using onnxgraph::floatToHalf;
using onnxgraph::halfToFloat;

namespace {

uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float floatWithBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Floats around every half-precision value: every half mantissa in every
// exponent from below the subnormals to past the largest half, each with low
// bits below, at and above the rounding point, both signs.
std::vector<float> floatsAroundHalves() {
    std::vector<float> values;
    for (uint32_t sign : {0u, 0x80000000u})
        for (uint32_t exponent = 95; exponent <= 145; ++exponent)
            for (uint32_t mantissa = 0; mantissa < 1024; ++mantissa)
                for (uint32_t low : {0x0u, 0x1u, 0xfffu, 0x1000u, 0x1001u, 0x1fffu})
                    values.push_back(floatWithBits(sign | exponent << 23 | mantissa << 13 | low));
    for (float special : {0.0f, -0.0f, INFINITY, -INFINITY, 1e30f, -1e30f}) values.push_back(special);
    return values;
}

}  // namespace

TEST(HalfConversion, EveryHalfWidensAsNumpyDoes) {
    const std::string table = platform::readFileContents(lorvane::testing::modelFixture("half_table.f32"));
    ASSERT_EQ(table.size(), 65536u * 4);
    std::vector<uint16_t> patterns(65536);
    for (uint32_t i = 0; i < 65536; ++i) patterns[i] = static_cast<uint16_t>(i);
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        std::vector<float> bulk(65536);
        halfToFloat(patterns.data(), bulk.data(), bulk.size());
        for (uint32_t i = 0; i < 65536; ++i) {
            float expected;
            std::memcpy(&expected, table.data() + 4 * i, 4);
            const float scalar = halfToFloat(static_cast<uint16_t>(i));
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(scalar) && std::isnan(bulk[i])) << "pattern " << i;
                continue;
            }
            ASSERT_EQ(bitsOf(scalar), bitsOf(expected)) << "pattern " << i;
            ASSERT_EQ(bitsOf(bulk[i]), bitsOf(expected)) << "pattern " << i;
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

TEST(HalfConversion, NarrowingRoundsToNearestEvenAndSaturatesToInfinity) {
    const struct {
        float value;
        uint16_t half;
    } cases[] = {
        {1.0f + 1.0f / 2048, 0x3c00},        // halfway between 1 and its successor: down to even
        {1.0f + 3.0f / 2048, 0x3c02},        // halfway above an odd mantissa: up to even
        {65504.0f, 0x7bff},                  // the largest half
        {65519.99f, 0x7bff},                 // below the rounding point stays finite
        {65520.0f, 0x7c00},                  // becomes infinity
        {-70000.0f, 0xfc00},                 //
        {std::ldexp(1.0f, -24), 0x0001},     // the smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000},     // half of it: to even, zero
        {std::ldexp(1.5f, -25), 0x0001},     // above half of it
        {-0.0f, 0x8000},                     //
        {std::ldexp(1.0f, -14), 0x0400},     // the smallest normal
        {std::ldexp(1023.5f, -24), 0x0400},  // halfway from the largest subnormal: up to even
    };
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        for (const auto& c : cases) {
            // In a long array, so the vector path sees it as well as the tail.
            std::vector<float> values(67, c.value);
            std::vector<uint16_t> halves(values.size());
            floatToHalf(values.data(), halves.data(), values.size());
            EXPECT_EQ(floatToHalf(c.value), c.half) << c.value;
            EXPECT_EQ(halves[0], c.half) << c.value;
            EXPECT_EQ(halves.back(), c.half) << c.value;
        }
        const std::vector<float> nans(33, NAN);
        std::vector<uint16_t> halves(nans.size());
        floatToHalf(nans.data(), halves.data(), nans.size());
        EXPECT_TRUE(std::isnan(halfToFloat(halves[0])) && std::isnan(halfToFloat(halves[32])));
    }
    hwy::SetSupportedTargetsForTest(0);
}

TEST(HalfConversion, BulkNarrowingGivesTheScalarBitsOnEveryInstructionSet) {
    const std::vector<float> values = floatsAroundHalves();
    std::vector<uint16_t> expected(values.size());
    for (size_t i = 0; i < values.size(); ++i) expected[i] = floatToHalf(values[i]);
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        std::vector<uint16_t> bulk(values.size());
        floatToHalf(values.data(), bulk.data(), values.size());
        size_t differing = 0;
        for (size_t i = 0; i < values.size(); ++i)
            if (bulk[i] != expected[i] && differing++ < 5)
                ADD_FAILURE() << "float bits " << std::hex << bitsOf(values[i]) << ": " << bulk[i] << " against "
                              << expected[i];
        EXPECT_EQ(differing, 0u);
    }
    hwy::SetSupportedTargetsForTest(0);
}
