#include "LorvaneCore/Text/UnicodeText.h"

#include <gtest/gtest.h>

using namespace lorvane;

TEST(UnicodeText, CharactersAreGraphemeClusters) {
    // "е" + combining diaeresis, a family emoji of several code points, a flag.
    const std::string text = "е\u0308👩\u200D👩\u200D👧🇷🇺ab";
    EXPECT_EQ(characterCount(text), 5u);
    EXPECT_EQ(characterPrefix(text, 1), "е\u0308");
    EXPECT_EQ(characterPrefix(text, 3), "е\u0308👩\u200D👩\u200D👧🇷🇺");
    EXPECT_EQ(characterPrefix(text, 99), text);
    EXPECT_EQ(characterPrefix(text, 0), "");
    EXPECT_EQ(characterCount(""), 0u);
}

TEST(UnicodeText, TrimSplitAndCase) {
    EXPECT_EQ(trimmedWhitespaceAndNewlines(" \t\n\u00A0\u2003текст  с пробелом\r\n\u2029"), "текст  с пробелом");
    EXPECT_EQ(trimmedWhitespaceAndNewlines(" \n "), "");
    EXPECT_EQ(splitAtWhitespace("  a\u00A0 b\nc  "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(uppercasedLocaleIndependent("iстрасse ß"), "IСТРАСSE SS");
    EXPECT_EQ(lowercasedLocaleIndependent("ИСТОРИЯ I"), "история i");
}
