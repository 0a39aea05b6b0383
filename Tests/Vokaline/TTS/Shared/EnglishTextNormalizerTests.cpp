/*
 * Tests the English normalizer that turns ASCII numerals into words before speech, and the fixed
 * set of initialisms read as letter names. The cases show which numeral shapes are rewritten and
 * which are left as written, including numerals that touch letters or symbols. Further tests cover
 * malformed bytes and many threads normalizing at once.
 */
#include "Vokaline/TTS/Shared/EnglishInitialisms.h"
#include "Vokaline/TTS/Shared/EnglishTextNormalizer.h"

#include <future>

#include <gtest/gtest.h>

using namespace vokaline;

// Clock times are rewritten only with an a.m. or p.m. marker and an hour from 1 to 12 without a
// leading zero. Decimals read digit by digit after "point", and ordinals need the matching
// lowercase suffix. Leading-zero numbers read digit by digit, and other integers read in words
// without hyphens ("two thousand twenty four"). Numbers touching letters, with commas or two dots,
// or beyond 64 bits stay unchanged, and "$", "%" and "-" beside them are kept.
TEST(EnglishTextNormalizer, RewritesTheFiveKindsOfNumeral) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"No digits here.", "No digits here."},
        {"3:30 pm", "three thirty p m"},
        {"12:05 A.M.", "twelve oh five a m"},
        {"7:00PM", "seven o'clock p m"},
        {"10:30am", "ten thirty a m"},
        {"11:45\tp.m", "eleven forty five p m"},
        {"Come at 9:00 a.m.", "Come at nine o'clock a m"},
        {"3:30", "3:30"},
        {"13:00 pm", "13:00 pm"},
        {"03:30 pm", "03:30 pm"},
        {"3:30 pmx", "3:30 pmx"},
        {"3.14", "three point one four"},
        {"0.50", "zero point five zero"},
        {"1.2.3", "1.2.3"},
        {"192.168.0.1", "192.168.0.1"},
        {"1,000", "1,000"},
        {"21st", "twenty first"},
        {"3rd", "third"},
        {"11th", "eleventh"},
        {"112th", "one hundred twelfth"},
        {"1th", "1th"},
        {"2st", "2st"},
        {"11st", "11st"},
        {"1ST", "1ST"},
        {"99999999999999999999th", "99999999999999999999th"},
        {"007", "zero zero seven"},
        {"0", "zero"},
        {"7", "seven"},
        {"B12", "B12"},
        {"2x", "2x"},
        {"mp3", "mp3"},
        {"A4", "A4"},
        {"$5", "$five"},
        {"5%", "five%"},
        {"-5", "-five"},
        {"12345678901234567890", "12345678901234567890"},
        {"1 and 2", "one and two"},
        {"2024", "two thousand twenty four"},
        {"Page 42.", "Page forty two."},
        {"«Ёлка» 3 🎄 дня", "«Ёлка» three 🎄 дня"},
        {"１２ and 12", "１２ and twelve"},  // only ASCII numerals are read
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(EnglishTextNormalizer::normalize(text), expected) << text;
}

TEST(EnglishTextNormalizer, MalformedBytesReadAsReplacementCharacters) {
    // A malformed byte becomes U+FFFD in the output even when no numeral is rewritten.
    EXPECT_EQ(EnglishTextNormalizer::normalize("a\xff 5"), "a\uFFFD five");
    EXPECT_EQ(EnglishTextNormalizer::normalize("a\xff"), "a\uFFFD");
}

TEST(EnglishTextNormalizer, RunsFromSeveralThreadsAtOnce) {
    std::string text;
    for (int i = 0; i < 50; ++i) text += "At 3:30 pm on the 21st, 007 paid $5.25 for 2 items. ";
    // The serial result is spot-checked first, so the parallel comparison is against a known-good
    // string.
    const std::string expected = EnglishTextNormalizer::normalize(text);
    ASSERT_NE(expected.find("three thirty p m on the twenty first, zero zero seven paid $five point two five for two"),
              std::string::npos);
    std::vector<std::future<std::string>> runs;
    for (int thread = 0; thread < 8; ++thread)
        runs.push_back(std::async(std::launch::async, [&] { return EnglishTextNormalizer::normalize(text); }));
    for (auto& run : runs) EXPECT_EQ(run.get(), expected);
}

TEST(EnglishInitialisms, TwoWordsComparedExactly) {
    const auto& overrides = EnglishInitialisms::letterNameOverrides();
    // Matching is exact and case-sensitive, so "us" and "Ai" are not in the set.
    EXPECT_EQ(overrides, (std::set<std::string, std::less<>>{"AI", "US"}));
    EXPECT_FALSE(overrides.contains("us"));
    EXPECT_FALSE(overrides.contains("Ai"));
}
