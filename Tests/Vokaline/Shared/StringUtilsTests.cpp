/*
 * Checks StringUtils::levenshteinDistance, which counts edits between user-perceived characters
 * rather than bytes and treats canonically equivalent texts as equal. Each case also runs with its
 * arguments swapped, so the distance must be symmetric. The second test covers long inputs and the
 * overload for lists, where each element counts as one unit.
 */
#include "Vokaline/Shared/StringUtils.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using vokaline::StringUtils;

namespace {

TEST(StringUtils, EditDistanceCountsCharacters) {
    struct Case {
        std::string first;
        std::string second;
        int64_t distance;
    };
    const std::vector<Case> cases = {
        {"", "abc", 3},
        {"abc", "", 3},
        {"", "", 0},
        {"flaw", "lawn", 2},
        {"kitten", "sitting", 3},
        {"Café", "cafe", 2},             // case-sensitive, and "é" is not "e"
        {"caf\u00e9", "cafe\u0301", 0},  // canonically equivalent
        {"cafe\u0301s", "cafes", 1},     // "e" + U+0301 is one character
        {"a\r\nb", "ab", 1},             // "\r\n" is one character
        {"a\r\nb", "a\n\rb", 2},         // "\n\r" is two
        {"\r\n", "\n", 1},               // and none of them equals "\r\n"
        {"ёлка", "елка", 1},
        {"👩\u200D👩\u200D👧", "👩", 1},  // one cluster against another
    };
    for (const auto& [first, second, distance] : cases) {
        EXPECT_EQ(StringUtils::levenshteinDistance(first, second), distance) << first << " / " << second;
        EXPECT_EQ(StringUtils::levenshteinDistance(second, first), distance) << second << " / " << first;
    }
}

TEST(StringUtils, EditDistanceOfLongTextsAndOfLists) {
    const std::string longText(300, 'a');
    // Comparing 300 characters with 295: the first 290 match, so the 5 "b"s are substituted and
    // the 5 extra "a"s deleted, giving 10 edits.
    EXPECT_EQ(StringUtils::levenshteinDistance(longText, std::string(290, 'a').append("bbbbb")), 10);
    // Dropping the 1 at the front and adding the 4 at the end is 2 edits.
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{2, 3, 4}), 2);
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{}, std::vector<int>{7, 7}), 2);
    // Turning "york" into "yolk" is one substitution of a whole element, plus one insertion of
    // "city".
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<std::string>{"new", "york"},
                                               std::vector<std::string>{"new", "yolk", "city"}),
              2);
}

}  // namespace
