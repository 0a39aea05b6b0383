/*
 * Tests the SSML say-as interpreter and the number speller by comparing their output strings with
 * expected spoken text. A small helper runs a table of content and expected pairs through one
 * interpret-as key and an optional format, and labels each failure with the key and the input. The
 * cases cover how the key is matched, then cardinals, ordinals, digit runs, characters, dates in
 * several orders, clock times and durations, and fractions. Many cases show that input the
 * interpreter cannot read comes back unchanged.
 */
#include "Vokaline/TTS/SSML/SayAsInterpreter.h"
#include "Vokaline/TTS/SSML/SpellOutFormatter.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

using namespace vokaline;

namespace {

// One input to interpret and the exact text it should come back as.
struct SayAsCase {
    std::string content;
    std::string expected;
};

// Runs every case with the same key and format. With the default nullopt format, dates read month
// first, as in the first date table below.
void expectAll(std::string_view interpretAs, const std::vector<SayAsCase>& cases,
               const std::optional<std::string>& format = std::nullopt) {
    // The key and the quoted content are streamed into the message because one test checks many
    // cases, and a bare mismatch would not say which one failed.
    for (const SayAsCase& c : cases)
        EXPECT_EQ(SayAsInterpreter::interpret(c.content, interpretAs, format), c.expected)
            << interpretAs << " '" << c.content << "'";
}

}  // namespace

// Words are used up to the quadrillions, with hyphenated tens and no "and" after hundred (105 is
// "one hundred five"). From 10^18 upward, and at both int64 extremes, the number comes back as
// comma-grouped digits, still with "minus" for negatives. The minimum's magnitude,
// 9,223,372,036,854,775,808, is one more than the int64 maximum.
TEST(SpellOutFormatter, EverySignedSixtyFourBitNumber) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "zero"},
        {7, "seven"},
        {13, "thirteen"},
        {20, "twenty"},
        {42, "forty-two"},
        {99, "ninety-nine"},
        {100, "one hundred"},
        {105, "one hundred five"},
        {342, "three hundred forty-two"},
        {1000, "one thousand"},
        {1234, "one thousand two hundred thirty-four"},
        {1'200'007, "one million two hundred thousand seven"},
        {1'000'000'001, "one billion one"},
        {-7, "minus seven"},
        {-1000, "minus one thousand"},
        {999'999'999'999'999'999,
         "nine hundred ninety-nine quadrillion nine hundred ninety-nine trillion nine hundred ninety-nine billion "
         "nine hundred ninety-nine million nine hundred ninety-nine thousand nine hundred ninety-nine"},
        {1'000'000'000'000'000'000, "1,000,000,000,000,000,000"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<std::int64_t>::min(), "minus 9,223,372,036,854,775,808"},
        {-1'000'000'000'000'000'000, "minus 1,000,000,000,000,000,000"},
    };
    // The number is streamed so that a failure names its case.
    for (const auto& [number, words] : cases) EXPECT_EQ(SpellOutFormatter::spellOut(number), words) << number;
}

// The key is lowercased and then trimmed of spaces and tabs only. "number" reads like "cardinal",
// while "currency" and "cardinal\n" are unknown keys, and both return the content untouched,
// surrounding spaces included.
TEST(SayAsInterpreter, DispatchLowerCasesThenTrimsSpacesAndTabs) {
    EXPECT_EQ(SayAsInterpreter::interpret(" 42 ", " Cardinal "), "forty-two");
    EXPECT_EQ(SayAsInterpreter::interpret(" 42 ", "\tNUMBER"), "forty-two");
    EXPECT_EQ(SayAsInterpreter::interpret(" $5 ", "currency"), " $5 ");
    EXPECT_EQ(SayAsInterpreter::interpret(" 42 ", "cardinal\n"), " 42 ");  // a line break keeps the key unknown
    // After lowercasing, "Spell-Out" spaces the letters out one by one.
    EXPECT_EQ(SayAsInterpreter::interpret("ab", "Spell-Out"), "a b");
    EXPECT_EQ(SayAsInterpreter::interpret("\t12\u3000", "cardinal"), "twelve");  // an ideographic space is Zs
    EXPECT_EQ(SayAsInterpreter::interpret("1\xff", "characters"), "1 \uFFFD");   // malformed bytes read as U+FFFD
}

// Commas and spaces between digit groups are dropped ("1 000 000" is one million), and so is a
// decimal point ("3.5" reads as thirty-five). A leading plus sign is dropped. Letters, an inner
// hyphen, or a value beyond int64 leave the content unchanged.
TEST(SayAsInterpreter, Cardinal) {
    expectAll("cardinal", {{"", ""},
                           {"abc", "abc"},
                           {"12-34", "12-34"},
                           {"1,234", "one thousand two hundred thirty-four"},
                           {"3.5", "thirty-five"},
                           {"-7", "minus seven"},
                           {"+7", "seven"},
                           {"12345678901234567890", "12345678901234567890"},
                           {"９", "９"},  // numeric, kept, then not an ASCII digit
                           {"½", "½"},
                           {"1 000 000", "one million"}});
}

// The last word takes the ordinal form: one becomes first, two second, three third, five fifth,
// eight eighth, nine ninth and twelve twelfth, while a trailing y becomes "ieth" (twenty becomes
// twentieth). The sign is dropped, so "-3" reads "third".
TEST(SayAsInterpreter, Ordinal) {
    expectAll("ordinal", {{"1", "first"},
                          {"12", "twelfth"},
                          {"21", "twenty-first"},
                          {"22", "twenty-second"},
                          {"23", "twenty-third"},
                          {"25", "twenty-fifth"},
                          {"38", "thirty-eighth"},
                          {"49", "forty-ninth"},
                          {"44", "forty-fourth"},
                          {"112", "one hundred twelfth"},
                          {"113", "one hundred thirteenth"},
                          {"111", "one hundred eleventh"},
                          {"20", "twentieth"},
                          {"0", "zeroth"},
                          {"100", "one hundredth"},
                          {"1000", "one thousandth"},
                          {"-3", "third"},
                          {"x", "x"},
                          {"99999999999999999999", "99999999999999999999"}});
}

// Only ASCII digits are kept, one word each, and everything else is dropped, so "abc" gives an
// empty string and the Arabic-Indic three is skipped. Telephone drops the plus sign, the brackets
// and the dashes the same way.
TEST(SayAsInterpreter, DigitsAndTelephone) {
    expectAll(
        "digits",
        {{"abc", ""}, {"4 2", "four two"}, {"0042", "zero zero four two"}, {"12a3", "one two three"}, {"٣4", "four"}});
    expectAll("telephone",
              {{"+1 (555) 010-9999", "one five five five zero one zero nine nine nine nine"}, {"call me", ""}});
}

TEST(SayAsInterpreter, Characters) {
    expectAll("characters", {{"ABC", "A B C"}, {"a b", "a   b"}, {"e\u0301x", "e\u0301 x"}, {"", ""}});
}

TEST(SayAsInterpreter, Dates) {
    // A month above twelve, a missing year under the default order, or text that is not a date all
    // leave the content unchanged.
    expectAll("date", {{"12/25/2024", "December twenty-fifth twenty twenty-four"},
                       {"13/01/2024", "13/01/2024"},
                       {"12/25", "12/25"},
                       {"5/1/1905", "May first nineteen oh five"},
                       {"7/4/2005", "July fourth two thousand five"},
                       {"7/4/2010", "July fourth twenty ten"},
                       {"no date", "no date"},
                       {"１２/25/2024", "１２/25/2024"}});  // full-width digits match \d, then do not parse
    expectAll("date", {{"25/12/2024", "twenty-fifth December twenty twenty-four"}}, "dmy");
    expectAll("date", {{"2024-12-25", "twenty twenty-four December twenty-fifth"}}, "ymd");
    expectAll("date", {{"3/2020", "3/2020"}}, "my");
    // The format is matched without regard to case, but a trailing newline is not trimmed.
    expectAll("date", {{"1/2/2000", "January second two thousand"}}, "MDY");
    expectAll("date", {{"1/2/2000", "January second two thousand"}}, "dmy\n");  // an unknown order reads as "mdy"
    expectAll("date", {{"12/25", "December twenty-fifth"}}, "md");
    expectAll("date", {{"25/12", "twenty-fifth December"}}, "dm");
    // Four-digit years read in pairs: 2024 is "twenty twenty-four", 1900 is "nineteen hundred",
    // and 1905 puts "oh" before the single digit. Years 2000 to 2009 read as thousands, while 999
    // and 10000 read as cardinals.
    expectAll("date",
              {{"2024", "twenty twenty-four"},
               {"1900", "nineteen hundred"},
               {"999", "nine hundred ninety-nine"},
               {"10000", "ten thousand"},
               {"2000", "two thousand"},
               {"1984", "nineteen eighty-four"}},
              "y");
    // "m" gives only the month name, and a month out of range stays as written. "d" gives the
    // ordinal day.
    expectAll("date", {{"3", "March"}, {"13", "13"}}, "m");
    expectAll("date", {{"3", "third"}}, "d");
}

// Clock times read hours and minutes only, so seconds are dropped. Zero minutes become "o'clock",
// minutes under ten take "oh", and hours over twelve are read as they are. A prime marks minutes
// and a double prime marks seconds, singular for one, but a zero duration stays as written. Empty
// colon pieces are skipped and spaces trimmed, while a piece that is not a number, or a bare hour,
// leaves the text unchanged.
TEST(SayAsInterpreter, ClockTimesAndDurations) {
    expectAll("time", {{"9:00:30", "nine o'clock"},
                       {"9", "9"},
                       {"9:05", "nine oh five"},
                       {"14:45", "fourteen forty-five"},
                       {"2'30\"", "two minutes thirty seconds"},
                       {"1'", "one minute"},
                       {"45\"", "forty-five seconds"},
                       {"1\"", "one second"},
                       {"0'0\"", "0'0\""},
                       {"'", "'"},
                       {"\"", "\""},
                       {":", ":"},
                       {"9: 05", "nine oh five"},
                       {"::9::7", "nine oh seven"},
                       {"x:9", "x:9"}});
}

// A whole part joined by a space or "+" reads with "and". Denominator 2 reads as half and 4 as
// quarter, and any other denominator reads as an ordinal. The plural takes an "s" whenever the
// numerator is not one, zero included. A zero denominator, non-numbers, a second slash or a
// missing side leave the content unchanged.
TEST(SayAsInterpreter, Fractions) {
    expectAll("fraction", {{"1 1/2", "one and one half"},
                           {"1+1/2", "one and one half"},
                           {"3/4", "three quarters"},
                           {"3 / 4", "three quarters"},
                           {"1/4", "one quarter"},
                           {"3/2", "three halves"},
                           {"1/3", "one third"},
                           {"5/8", "five eighths"},
                           {"1/21", "one twenty-first"},
                           {"2/0", "2/0"},
                           {"a/b", "a/b"},
                           {"1/2/3", "1/2/3"},
                           {"0/4", "zero quarters"},
                           {"3/1", "three firsts"},
                           {"1/100", "one one hundredth"},
                           {"/", "/"},
                           {"1/", "1/"}});
}
