/*
 * Pins down two transcript text helpers by table. formatPreciseTimecode must write minutes,
 * seconds and a cut tenth, add an unpadded hours field from one hour on, and show zero for
 * negative, infinite or NaN input. paragraphs must split only at line feeds, trim each line and
 * drop any line left blank.
 */
#include "Lorvane/UI/Transcript/PreciseTimecode.h"
#include "Lorvane/UI/Transcript/ReadableParagraphs.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

TEST(PreciseTimecodeTest, WritesMinutesSecondsAndTheTenth) {
    // The tenth is cut, not rounded: 65.37 is 65 s, written 01:05 plus .3, and 59.99 stays 00:59.9
    // rather than rolling over to 01:00.0.
    const struct {
        double seconds;
        const char* expected;
    } cases[] = {
        {0, "00:00.0"},
        {65.37, "01:05.3"},
        {59.99, "00:59.9"},
        {3599.95, "59:59.9"},
        {3600, "1:00:00.0"},
        {3725.5, "1:02:05.5"},
        {36000, "10:00:00.0"},
        {-2, "00:00.0"},
        {std::numeric_limits<double>::infinity(), "00:00.0"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00.0"},
        // Exact decimal times keep their own tenth.
        {59.6, "00:59.6"},
        {2.3, "00:02.3"},
        {4.6, "00:04.6"},
        {9.7, "00:09.7"},
        // Huge times are held, not overflowed.
        {1e300, "277777777:46:40.0"},
    };
    for (const auto& entry : cases) EXPECT_EQ(formatPreciseTimecode(entry.seconds), entry.expected) << entry.seconds;
}

TEST(PreciseTimecodeTest, EveryTenthUpToTenHoursReadsAsItself) {
    // k / 10.0 is often not exact in binary (0.3 is stored a little low), so every step up to 36
    // 000 tenths checks that such a value is not cut to the tenth below.
    for (int k = 0; k <= 36'000; ++k) {
        const int whole = k / 10;
        char expected[32];
        if (whole < 3600)
            std::snprintf(expected, sizeof expected, "%02d:%02d.%d", whole / 60, whole % 60, k % 10);
        else
            std::snprintf(expected, sizeof expected, "%d:%02d:%02d.%d", whole / 3600, (whole % 3600) / 60, whole % 60,
                          k % 10);
        ASSERT_EQ(formatPreciseTimecode(k / 10.0), expected) << k;
    }
}

TEST(ReadableParagraphsTest, SplitsAtLineFeedsAndDropsBlankLines) {
    const struct {
        std::string text;
        std::vector<std::string> expected;
    } cases[] = {
        {"a\n\nb\n", {"a", "b"}},
        {" \t\u00A0 \t", {}},
        {"", {}},
        {"\t  первый  \u3000\nвторой", {"первый", "второй"}},
        // Windows line ends: no carriage return is kept, and a line of one is blank.
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\n\r\n \r\t\r\nb", {"a", "b"}},
        // Inner spaces and breaks stay.
        {"a  b\rc", {"a  b\rc"}},
    };
    for (const auto& entry : cases) EXPECT_EQ(paragraphs(entry.text), entry.expected) << entry.text;
}

}  // namespace
}  // namespace lorvane
