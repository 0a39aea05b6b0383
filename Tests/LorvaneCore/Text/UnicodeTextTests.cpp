/*
 * Checks the UnicodeText helpers. They count, cut and split text by grapheme cluster, classify
 * code points, trim and split on Unicode whitespace, and change case without a locale. The file
 * also checks platform::isValidUTF8.
 */
#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/UTF8Validation.h"

#include <gtest/gtest.h>

using namespace lorvane;

// The sample holds five characters: "е" with its combining mark, the joined family emoji, the
// flag, "a" and "b". A prefix or suffix longer than the count returns the whole text, and zero
// returns an empty string.
TEST(UnicodeText, CharactersAreGraphemeClusters) {
    // "е" + combining diaeresis, a family emoji of several code points, a flag.
    const std::string text = "е\u0308👩\u200D👩\u200D👧🇷🇺ab";
    EXPECT_EQ(characterCount(text), 5u);
    EXPECT_EQ(characterPrefix(text, 1), "е\u0308");
    EXPECT_EQ(characterPrefix(text, 3), "е\u0308👩\u200D👩\u200D👧🇷🇺");
    EXPECT_EQ(characterPrefix(text, 99), text);
    EXPECT_EQ(characterPrefix(text, 0), "");
    EXPECT_EQ(characterCount(""), 0u);
    EXPECT_EQ(characterSuffix(text, 1), "b");
    EXPECT_EQ(characterSuffix(text, 4), "👩‍👩‍👧🇷🇺ab");
    EXPECT_EQ(characterSuffix(text, 5), text);
    EXPECT_EQ(characterSuffix(text, 99), text);
    EXPECT_EQ(characterSuffix(text, 0), "");
    EXPECT_EQ(splitIntoCharacters(text), (std::vector<std::string_view>{"е\u0308", "👩\u200D👩\u200D👧", "🇷🇺", "a", "b"}));
    EXPECT_TRUE(splitIntoCharacters("").empty());
}

// Letters of any script, a combining mark, digits and a letter-number count. Spaces, punctuation,
// quotation marks, underscore and an emoji do not. isValidUTF8 accepts an embedded NUL but rejects
// each of the five malformed byte strings.
TEST(UnicodeText, LetterMarkNumberAndWellFormedness) {
    for (char32_t c : {U'a', U'Ж', U'̈', U'7', U'Ⅳ', U'中'})
        EXPECT_TRUE(isLetterMarkOrNumber(c)) << static_cast<uint32_t>(c);
    for (char32_t c : {U' ', U'-', U'\'', U'«', U'—', U'_', U'🚀'})
        EXPECT_FALSE(isLetterMarkOrNumber(c)) << static_cast<uint32_t>(c);

    EXPECT_TRUE(platform::isValidUTF8(""));
    EXPECT_TRUE(platform::isValidUTF8("ёж 🚀"));
    EXPECT_TRUE(platform::isValidUTF8(std::string("a\0b", 3)));
    for (const char* bad : {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
        EXPECT_FALSE(platform::isValidUTF8(bad)) << bad;
}

TEST(UnicodeText, TrimSplitAndCase) {
    EXPECT_EQ(trimmedWhitespaceAndNewlines(" \t\n\u00A0\u2003текст  с пробелом\r\n\u2029"), "текст  с пробелом");
    EXPECT_EQ(trimmedWhitespaceAndNewlines(" \n "), "");
    EXPECT_EQ(splitAtWhitespace("  a\u00A0 b\nc  "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(uppercasedLocaleIndependent("iстрасse ß"), "IСТРАСSE SS");
    EXPECT_EQ(lowercasedLocaleIndependent("ИСТОРИЯ I"), "история i");
    EXPECT_EQ(caseFolded("Straße ЁЖ"), caseFolded("STRASSE ёж"));
}
