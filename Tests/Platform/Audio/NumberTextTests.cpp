/*
 * Checks that platform::doubleText gives the shortest text that reads back to the same value, adds
 * ".0" to whole numbers, and writes NaN and the infinities as "nan", "inf" and "-inf", for doubles
 * and for floats alike.
 */
#include "Platform/Audio/AudioFormat.h"

#include <limits>

#include <gtest/gtest.h>

TEST(NumberText, ShortestFormThatReadsBackWithAPointForWholeNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, std::string>> doubles = {
        {0.0, "0.0"}, {1.5, "1.5"}, {-0.2, "-0.2"}, {nan, "nan"}, {inf, "inf"}, {1e-05, "1e-05"}, {48000, "48000.0"},
    };
    // 48000 gets a point and a zero, while 1e-05 keeps its exponent form with no point added.
    for (const auto& [value, text] : doubles) EXPECT_EQ(platform::doubleText(value), text);
    // A float in its own shortest form, never widened first.
    const std::vector<std::pair<float, std::string>> floats = {
        {0.6f, "0.6"},
        {1.2f, "1.2"},
        {2.0f, "2.0"},
        {-0.2f, "-0.2"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    // Each value stays a float here, so 0.6f must come out as "0.6" and not as the longer digits
    // of its widened double.
    for (const auto& [value, text] : floats) EXPECT_EQ(platform::doubleText(value), text);
}
