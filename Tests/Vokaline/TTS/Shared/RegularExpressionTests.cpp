/*
 * Tests RegularExpression, whose match positions count UTF-16 code units while its groups come
 * back as strings. In each match, groups[0] is the whole match and the later entries are capture
 * groups; a group that took no part is an empty string. replacingMatches calls back with the
 * groups of each match and keeps the match unchanged when the callback returns nullopt.
 */
#include "Vokaline/TTS/Shared/RegularExpression.h"

#include <gtest/gtest.h>

using namespace vokaline;
using Groups = std::vector<std::string>;

TEST(RegularExpression, FindsEveryMatchWithUtf16RangesAndGroups) {
    const RegularExpression pattern(R"((\d+)(x)?)");
    // "é" and "🎄" take one and two UTF-16 units.
    const auto matches = pattern.matches("é12x 🎄３4");
    ASSERT_EQ(matches.size(), 2u);
    // "é" is unit 0, so "12x" spans units 1 to 4 with the end exclusive. The space is 4 and "🎄"
    // takes 5 and 6, so the second match starts at 7.
    EXPECT_EQ(matches[0].start, 1);
    EXPECT_EQ(matches[0].end, 4);
    EXPECT_EQ(matches[0].groups, (Groups{"12x", "12", "x"}));
    EXPECT_EQ(matches[1].start, 7);  // \d takes the full-width digit too
    EXPECT_EQ(matches[1].end, 9);
    EXPECT_EQ(matches[1].groups, (Groups{"３4", "３4", ""}));  // a group that took no part is empty
    EXPECT_EQ(pattern.firstMatch("a7b")->groups, (Groups{"7", "7", ""}));
    EXPECT_FALSE(pattern.firstMatch("none").has_value());
}

TEST(RegularExpression, LookBehindAndCaseOptions) {
    // The look-behind rejects a digit that follows a letter or a dot, so in "a1 .2 3" only "3"
    // matches.
    const RegularExpression guarded(R"((?<![A-Za-z.])([0-9]+)(?![0-9]))");
    EXPECT_EQ(guarded.matches("a1 .2 3").size(), 1u);
    const RegularExpression insensitive("say-as", RegularExpression::Option::caseInsensitive);
    EXPECT_EQ(insensitive.matches("SAY-AS Say-As").size(), 2u);
    EXPECT_TRUE(RegularExpression("say-as").matches("SAY-AS").empty());
    // A malformed pattern fails when it is constructed, not when it is first used.
    EXPECT_THROW(RegularExpression("(unclosed"), std::invalid_argument);
}

TEST(RegularExpression, ReplacesSomeMatchesAndKeepsTheRest) {
    const RegularExpression number(R"(\d+)");
    const auto evenOnly = [](const Groups& groups) -> std::optional<std::string> {
        // An odd last digit returns nullopt, which keeps that number as it was.
        if ((groups[0].back() - '0') % 2 != 0) return std::nullopt;
        return "<" + groups[0] + ">";
    };
    EXPECT_EQ(number.replacingMatches("a1 b22 🎄 333 4444!", evenOnly), "a1 b<22> 🎄 333 <4444>!");
    EXPECT_EQ(number.replacingMatches("22", evenOnly), "<22>");
    EXPECT_EQ(number.replacingMatches("no numbers", evenOnly), "no numbers");
    // A replacement longer or shorter than its match moves nothing else.
    const auto shrink = [](const Groups&) -> std::optional<std::string> { return ""; };
    EXPECT_EQ(number.replacingMatches("1a22b333c", shrink), "abc");
}
