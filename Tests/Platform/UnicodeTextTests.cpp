#include "Platform/UnicodeText.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(PlatformUnicodeText, DiacriticsFoldAwayNonspacingMarksOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Café", "Cafe"},       {"Cafe\u0301", "Cafe"}, {"Ångström", "Angstrom"},
        {"øre ß Ł", "øre ß Ł"},  // letters of their own, no mark to remove
        {"한국어", "한국어"},    // decomposes into letters and composes again
        {"ёлка", "елка"},       {"plain", "plain"},     {"", ""},
    };
    for (const auto& [text, folded] : cases) EXPECT_EQ(platform::removingDiacritics(text), folded) << text;
}

TEST(PlatformUnicodeText, AsciiTextCountsAndLowerCasesLikeAnyOther) {
    // The ASCII shortcuts give what the general path gives.
    EXPECT_EQ(platform::characterCount("a\r\nb\n\r"), 5u);  // "\n\r" is two
    EXPECT_EQ(platform::characterCount("\r\n\r\n"), 2u);
    EXPECT_EQ(platform::characterCount("abc"), 3u);
    EXPECT_EQ(platform::lowercasedLocaleIndependent("ABC xyz-IJ"), "abc xyz-ij");
    EXPECT_EQ(platform::lowercasedLocaleIndependent("ÀBC"), "àbc");
    EXPECT_TRUE(platform::isASCII("plain \x7f"));
    EXPECT_FALSE(platform::isASCII("caf\xc3\xa9"));
}

}  // namespace

namespace {

TEST(PlatformUnicodeText, LinesSplitAtEveryKindOfLineBreak) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(platform::splitAtNewlines("a\r\nb\vc\fd\u0085e\u2028f\u2029g\n"),
              (Lines{"a", "", "b", "c", "d", "e", "f", "g", ""}));
    EXPECT_EQ(platform::splitAtNewlines(""), (Lines{""}));
    EXPECT_EQ(platform::splitAtNewlines("no break\t\u00a0"), (Lines{"no break\t\u00a0"}));
    EXPECT_EQ(platform::splitAtNewlines("bad\xff\nbyte"), (Lines{"bad\xff", "byte"}));
}

}  // namespace
