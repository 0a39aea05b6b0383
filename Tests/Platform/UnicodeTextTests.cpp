#include "Platform/UnicodeText.h"

#include <string>
#include <tuple>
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

TEST(PlatformUnicodeText, CompatibilityDecompositionSplitsEveryCompositeScalar) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\uFB01ne", "fine"},              // a ligature becomes its letters
        {"caf\u00E9", "cafe\u0301"},       // a letter and its accent
        {"\u1EBF", "e\u0302\u0301"},       // two accents, in canonical order
        {"\uD55C", "\u1112\u1161\u11AB"},  // a Hangul syllable becomes its jamo
        {"Wait\u2026", "Wait..."},         // the ellipsis is three full stops
        {"\uFF21\u00A0\u00B2", "A 2"},     // full-width letter, no-break space, superscript
        {"a\xff", "a\uFFFD"},              // malformed bytes
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [text, decomposed] : cases) EXPECT_EQ(platform::normalizedNFKD(text), decomposed) << text;
}

TEST(PlatformUnicodeText, AsciiTextCountsAndLowerCasesLikeAnyOther) {
    // The ASCII shortcuts give what the general path gives.
    EXPECT_EQ(platform::characterCount("a\r\nb\n\r"), 5u);  // "\n\r" is two
    EXPECT_EQ(platform::characterCount("\r\n\r\n"), 2u);
    EXPECT_EQ(platform::characterCount("abc"), 3u);
    using Characters = std::vector<std::string_view>;
    EXPECT_EQ(platform::splitIntoCharacters("a\r\nb\n\r"), (Characters{"a", "\r\n", "b", "\n", "\r"}));
    EXPECT_EQ(platform::splitIntoCharacters("\r"), (Characters{"\r"}));
    EXPECT_EQ(platform::splitIntoCharacters(""), (Characters{}));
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

namespace {

TEST(PlatformUnicodeText, CharactersAreClassedByTheirFirstScalar) {
    struct Case {
        const char* character;
        bool letter, numeric, whitespace, uppercase;
    };
    const std::vector<Case> cases = {
        {"a", true, false, false, false},
        {"Q", true, false, false, true},
        {"7", false, true, false, false},
        {"-", false, false, false, false},
        {"'", false, false, false, false},
        {"é", true, false, false, false},
        {"E\u0301", true, false, false, true},   // a capital with a combining accent
        {"\u0301", false, false, false, false},  // a lone combining mark is no letter
        {"ß", true, false, false, false},
        {"Ж", true, false, false, true},
        {"中", true, false, false, false},
        {"一", true, true, false, false},   // a letter that also has a numeric value
        {"〇", false, true, false, false},  // a letter-like number
        {"½", false, true, false, false},
        {"²", false, true, false, false},
        {"１", false, true, false, false},  // full-width digit
        {"٣", false, true, false, false},   // Arabic-Indic digit
        {"Ⅻ", false, true, false, true},    // a Roman numeral is upper case too
        {"👍🏽", false, false, false, false},
        {"👨‍👩‍👧", false, false, false, false},
        {" ", false, false, true, false},
        {"\t", false, false, true, false},
        {"\r\n", false, false, true, false},
        {"\u00a0", false, false, true, false},
        {"\u2028", false, false, true, false},
        {"\u3000", false, false, true, false},
        {"\u200b", false, false, false, false},  // zero-width space is not White_Space
    };
    for (const Case& c : cases) {
        ASSERT_EQ(platform::characterCount(c.character), 1u) << c.character;
        const char32_t scalar = platform::firstScalar(c.character);
        EXPECT_EQ(platform::isLetter(scalar), c.letter) << c.character;
        EXPECT_EQ(platform::isNumeric(scalar), c.numeric) << c.character;
        EXPECT_EQ(platform::isWhitespaceOrNewline(scalar), c.whitespace) << c.character;
        EXPECT_EQ(platform::isUppercase(scalar), c.uppercase) << c.character;
    }
}

TEST(PlatformUnicodeText, MarksAndDecimalDigitsByCategory) {
    // Scalars, not characters: a lookup key keeps accents and digits of any script, drops other numbers.
    const std::vector<std::tuple<char32_t, bool, bool>> cases = {
        {U'a', false, false},      {U'\u0301', true, false},  {U'\u0903', true, false},   // spacing mark
        {U'7', false, true},       {U'\u0663', false, true},  {U'\uFF11', false, true},   // Arabic-Indic, full-width
        {U'\u00BD', false, false}, {U'\u00B2', false, false}, {U'\u2160', false, false},  // ½, ², Roman numeral
        {U'\'', false, false},
    };
    for (const auto& [scalar, mark, digit] : cases) {
        EXPECT_EQ(platform::isMark(scalar), mark) << static_cast<uint32_t>(scalar);
        EXPECT_EQ(platform::isDecimalDigit(scalar), digit) << static_cast<uint32_t>(scalar);
    }
}

TEST(PlatformUnicodeText, FirstScalarOfMalformedOrEmptyText) {
    EXPECT_EQ(platform::firstScalar("\xff"
                                    "a"),
              U'\uFFFD');
    EXPECT_EQ(platform::firstScalar("\xc3"), U'\uFFFD');  // cut short
    EXPECT_EQ(platform::firstScalar(""), U'\0');
    EXPECT_EQ(platform::firstScalar("é!"), U'é');
}

}  // namespace

TEST(PlatformUnicodeText, EmojiIsFoundOnAnyScalarOfACharacter) {
    for (const char* emoji : {"😀", "👍🏽", "👨‍👩‍👧", "#", "*", "7", "©", "®", "☺"})
        EXPECT_TRUE(platform::containsEmojiScalar(emoji)) << emoji;
    for (const char* other : {"a", "é", "-", "’", " ", "中", "½", ""})
        EXPECT_FALSE(platform::containsEmojiScalar(other)) << other;
}

TEST(PlatformUnicodeText, ScalarsSplitApartEvenInsideOneCharacter) {
    using Pieces = std::vector<std::string_view>;
    EXPECT_EQ(platform::splitIntoScalars("eɪ 👍🏽"), (Pieces{"e", "ɪ", " ", "👍", "🏽"}));
    EXPECT_EQ(platform::splitIntoScalars("a\xff"
                                         "b"),
              (Pieces{"a", "\xff", "b"}));
    EXPECT_TRUE(platform::splitIntoScalars("").empty());
}
