/*
 * Tests MandarinBopomofoMap, which writes a pinyin base, tone and erhua flag as vocabulary
 * symbols, and MandarinErhua, which folds a neutral-tone "er" into the syllable before it. Each
 * case compares the output with an expected string, or with nullopt where the base cannot be
 * encoded.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.h"

#include <gtest/gtest.h>

using namespace vokaline;
using MandarinPinyinNormalizer::Syllable;

TEST(MandarinBopomofoMap, WritesTheInitialTheWholeFinalErhuaAndTheTone) {
    struct Case {
        std::string base;
        int tone;
        bool erhua;
        std::optional<std::string> expected;
    };
    // Output is the initial, the final, ㄦ when erhua is set, then the tone digit. Tones 0 and 6
    // add no digit, bases must be lower-case, and "lue", "ng" and "" are refused while "lve" is
    // accepted.
    const std::vector<Case> cases = {
        {"zhong", 1, false, "ㄓ中1"},   {"shi", 4, false, "ㄕ十4"},     {"zi", 3, false, "ㄗㄭ3"},
        {"ji", 3, false, "ㄐㄧ3"},      {"ju", 4, false, "ㄐㄩ4"},      {"juan", 1, false, "ㄐ元1"},
        {"dui", 4, false, "ㄉ为4"},     {"gun", 3, false, "ㄍ文3"},     {"liu", 2, false, "ㄌ又2"},
        {"yi", 1, false, "ㄧ1"},        {"wu", 3, false, "ㄨ3"},        {"yue", 4, false, "月4"},
        {"er", 2, false, "ㄦ2"},        {"hua", 1, true, "ㄏ穵ㄦ1"},    {"m", 2, false, "ㄇ2"},
        {"nv", 3, false, "ㄋㄩ3"},      {"lve", 4, false, "ㄌ月4"},     {"lue", 4, false, std::nullopt},
        {"ng", 2, false, std::nullopt}, {"ma", 0, false, "ㄇㄚ"},       {"", 1, false, std::nullopt},
        {"xun", 2, false, "ㄒ云2"},     {"ri", 4, false, "ㄖ十4"},      {"a", 5, false, "ㄚ5"},
        {"ma", 6, false, "ㄇㄚ"},       {"Ma", 1, false, std::nullopt},
    };
    for (const auto& [base, tone, erhua, expected] : cases)
        EXPECT_EQ(MandarinBopomofoMap::encode(base, tone, erhua), expected) << base << tone;

    // The sizes pin the tables: 21 initials, 38 finals and 15 punctuation marks, with the ASCII
    // space allowed and the full-width comma not.
    EXPECT_EQ(MandarinBopomofoMap::initialMap().size(), 21u);
    EXPECT_EQ(MandarinBopomofoMap::finalMap().size(), 38u);
    EXPECT_EQ(MandarinBopomofoMap::allowedPunctuation().size(), 15u);
    EXPECT_TRUE(MandarinBopomofoMap::allowedPunctuation().contains(" "));
    EXPECT_FALSE(MandarinBopomofoMap::allowedPunctuation().contains("，"));
}

TEST(MandarinErhua, FoldsErIntoTheSyllableBefore) {
    using List = std::vector<Syllable>;
    // Only a tone-5 "er" folds, and only into a preceding syllable with a non-empty base other
    // than "er"; that syllable gains erhua and the "er" is removed.
    const std::vector<std::pair<List, List>> cases = {
        {{{"hua", 1, false}, {"er", 5, false}}, {{"hua", 1, true}}},
        {{{"er", 2, false}, {"er", 5, false}}, {{"er", 2, false}, {"er", 5, false}}},
        {{{"hua", 1, false}, {"er", 5, false}, {"dian", 3, false}, {"er", 5, false}},
         {{"hua", 1, true}, {"dian", 3, true}}},
        {{{"er", 4, false}, {"zi", 5, false}}, {{"er", 4, false}, {"zi", 5, false}}},
        {{{"", 5, false}, {"er", 5, false}}, {{"", 5, false}, {"er", 5, false}}},
        {{{"er", 2, false}}, {{"er", 2, false}}},
        {{}, {}},
    };
    // Each pair is copied because merge rewrites the list in place.
    for (auto [list, expected] : cases) {
        MandarinErhua::merge(list);
        EXPECT_EQ(list, expected);
    }
}
