/*
 * Checks MandarinPinyinNormalizer. normalize turns tone-marked pinyin into a Syllable with an
 * unmarked base, ü written as v, and a tone from 1 to 5, where 5 means no mark was found.
 * parseDigitForm accepts only letters followed by one ASCII tone digit from 1 to 5, and gives
 * nullopt otherwise.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <gtest/gtest.h>

using namespace vokaline;
using MandarinPinyinNormalizer::Syllable;

TEST(MandarinPinyinNormalizer, ToneMarksGiveTheBaseAndTone) {
    // Marks count the same whether composed or decomposed. A trailing digit stays in the base like
    // any other character, and the tone stays 5.
    const std::vector<std::pair<std::string, Syllable>> cases = {
        {"zh\u014Dng", {"zhong", 1, false}},
        {"l\u01DC", {"lv", 4, false}},
        {"n\u00FC", {"nv", 5, false}},
        {"ma", {"ma", 5, false}},
        {"\u1E3F", {"m", 2, false}},
        {"\u0100", {"\u0100", 5, false}},        // a capital is not in the table
        {"h\u01CEo\u00E0", {"haoa", 4, false}},  // a later mark wins
        {"a\u0304", {"a", 1, false}},            // a decomposed mark reads like the precomposed letter
        {"n\u0301g", {"ng", 2, false}},
        {"x2", {"x2", 5, false}},
        {"", {"", 5, false}},
    };
    for (const auto& [pinyin, syllable] : cases)
        EXPECT_EQ(MandarinPinyinNormalizer::normalize(pinyin), syllable) << pinyin;
}

TEST(MandarinPinyinNormalizer, DigitFormsNeedLettersAndATrailingToneDigit) {
    // Letters are lowercased, and ü or u with a combining diaeresis becomes v. A tone mark, a
    // hyphen, a missing digit or an out-of-range digit gives nullopt.
    const std::vector<std::pair<std::string, std::optional<Syllable>>> cases = {
        {"zhong1", Syllable{"zhong", 1, false}},
        {"LV4", Syllable{"lv", 4, false}},
        {"n\u00FC3", Syllable{"nv", 3, false}},
        {"nu\u03083", Syllable{"nv", 3, false}},
        {"ma5", Syllable{"ma", 5, false}},
        {"zhong0", std::nullopt},
        {"zhong6", std::nullopt},
        {"zhong", std::nullopt},
        {"1", std::nullopt},
        {"zh\u014Dng1", std::nullopt},
        {"zh-ong1", std::nullopt},
        {"zhong\uFF11", std::nullopt},  // the tone digit must be ASCII
        {"", std::nullopt},
    };
    for (const auto& [pinyin, syllable] : cases)
        EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(pinyin), syllable) << pinyin;
}
