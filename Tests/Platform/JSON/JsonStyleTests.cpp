/*
 * Tests the json writing helpers and the ISO 8601 date functions they use. encodePretty and
 * encodeCompact serialise an nlohmann::json value and throw EncodingError for non-finite numbers
 * or invalid UTF-8. shortestDouble turns a float into the shortest double that reads back as the
 * same float. The Dates tests cover parsing and formatting, and how text outside the clock range
 * is refused or clamped.
 */
#include "Platform/Date.h"
#include "Platform/JSON/JsonStyle.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace platform;

TEST(JsonStyle, KeysSortedSlashesKeptDatesInWholeSeconds) {
    nlohmann::json value;
    value["zeta"] = "a/b";
    // The 750 ms do not round up: the written time keeps the same whole second as the Unix time.
    value["alpha"] = json::dateString(dateFromUnixSeconds(1740821400) + std::chrono::milliseconds(750));
    value["mid"] = json::shortestDouble(0.8f);
    const std::string text = json::encodePretty(value);
    // Keys come out sorted, '/' is not escaped, indentation is two spaces, and 0.8f is written as
    // 0.8 rather than as its full float-to-double expansion.
    EXPECT_EQ(text, "{\n  \"alpha\": \"2025-03-01T09:30:00Z\",\n  \"mid\": 0.8,\n  \"zeta\": \"a/b\"\n}");
}

TEST(JsonStyle, NonFiniteNumbersFailTheWriteAndNameTheKey) {
    const double cases[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
    for (double bad : cases) {
        // The bad number sits in the second element, so the message must contain the path
        // words[1].end.
        nlohmann::json value = {{"words", nlohmann::json::array({{{"end", 1.0}}, {{"end", bad}}})}};
        try {
            json::encodePretty(value);
            FAIL() << "a non-finite number was written";
        } catch (const json::EncodingError& error) {
            EXPECT_NE(std::string(error.what()).find("words[1].end"), std::string::npos) << error.what();
        }
        EXPECT_THROW(json::encodeCompact(value), json::EncodingError);
    }
}

TEST(JsonStyle, InvalidUTF8IsAnEncodingError) {
    nlohmann::json value = {{"text", std::string("\xff\xfe")}};
    EXPECT_THROW(json::encodePretty(value), json::EncodingError);
}

TEST(JsonStyle, ShortestDoubleReadsBackToTheSameFloat) {
    for (float value : {0.8f, 0.95f, 1.0f / 3.0f, 1e-7f, 123456.789f}) {
        const double shortest = json::shortestDouble(value);
        EXPECT_EQ(static_cast<float>(shortest), value);
        // Twelve characters bound the written text, which rules out the long float-to-double
        // expansion.
        EXPECT_LE(nlohmann::json(shortest).dump().size(), 12u) << nlohmann::json(shortest).dump();
    }
    // Whole values keep ".0", so 2.0f stays a floating value in the array.
    EXPECT_EQ(json::shortestDoubles({0.8f, -0.1f, 2.0f}).dump(), "[0.8,-0.1,2.0]");
    EXPECT_EQ(json::shortestDoubles({}).dump(), "[]");
}

TEST(Dates, ISO8601RoundTripsAndRejectsMalformedText) {
    const Date date = dateFromUnixSeconds(1740821400);
    EXPECT_EQ(formatISO8601(date), "2025-03-01T09:30:00Z");
    EXPECT_EQ(parseISO8601("2025-03-01T09:30:00Z"), date);
    // The offset is applied: 12:30 at +03:00 is the same instant as 09:30 UTC.
    EXPECT_EQ(parseISO8601("2025-03-01T12:30:00+03:00"), date);
    EXPECT_EQ(parseISO8601("2025-03-01T09:30:00.500Z"), date + std::chrono::milliseconds(500));
    // Refused: empty text, a date alone, no zone, an impossible day, trailing text, a space
    // instead of T, and hour 25.
    for (const char* bad : {"", "2025-03-01", "2025-03-01T09:30:00", "2025-02-30T09:30:00Z", "2025-03-01T09:30:00Zx",
                            "2025-03-01 09:30:00Z", "2025-03-01T25:30:00Z"})
        EXPECT_FALSE(parseISO8601(bad).has_value()) << bad;
}

TEST(Dates, DatesBeyondTheClockRangeAreRefusedOrClampedNeverWrapped) {
    const struct {
        const char* text;
        bool late;
    } cases[] = {{"0000-01-01T00:00:00Z", false},
                 {"1677-09-21T00:12:43Z", false},
                 {"9999-12-31T23:59:59Z", true},
                 {"2262-04-11T23:47:16.999Z", true},
                 {"2262-04-12T00:00:00-03:00", true}};
    // Each case is refused by default; with clamped it becomes the nearest in-range whole second
    // at that end, and formatting then reparsing gives back the same value.
    for (const auto& c : cases) {
        EXPECT_FALSE(parseISO8601(c.text).has_value()) << c.text;
        const auto clamped = parseISO8601(c.text, DateBeyondRange::clamped);
        ASSERT_TRUE(clamped.has_value()) << c.text;
        EXPECT_EQ(formatISO8601(*clamped), c.late ? "2262-04-11T23:47:15Z" : "1677-09-21T00:12:44Z") << c.text;
        EXPECT_EQ(parseISO8601(formatISO8601(*clamped)), clamped) << "a clamped date reads back as itself";
    }
    // The last whole seconds inside the range still read exactly.
    EXPECT_EQ(parseISO8601("2262-04-11T23:47:15Z"), dateFromUnixSeconds(9223372035));
    EXPECT_EQ(parseISO8601("1677-09-21T00:12:44Z"), dateFromUnixSeconds(-9223372036));
}
