/*
 * Checks that normalize turns dates, times, currency amounts, percentages, fractions, decimals and
 * integers in running text into Chinese numerals, and leaves a number it cannot parse as written.
 * It also checks that cardinal spells integers with 十 and 零 placed as the cases show.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.h"

#include <gtest/gtest.h>

using namespace vokaline;

TEST(MandarinNumberNormalizer, RewritesEachKindOfNumberByItsRule) {
    // This is 一 followed by sixteen 零, so a 17-digit integer comes out digit by digit rather than
    // as a cardinal.
    const std::string sixteenZeros = [] {
        std::string text;
        for (int i = 0; i < 16; ++i) text += "零";
        return text;
    }();
    // "1,000" is not read as a thousand. Each digit run is converted on its own, giving 一 and 零 on
    // either side of the comma.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2024年3月5日", "二零二四年三月五日"},
        {"2024年3月5号", "二零二四年三月五日"},
        {"2024年12月", "二零二四年十二月"},
        {"2024-03-05", "二零二四年三月五日"},
        {"2024/3/5", "二零二四年三月五日"},
        {"2024年", "二零二四年"},
        {"2024年13月", "二零二四年十三月"},  // nothing is range-checked
        {"12:30", "十二点三十分"},
        {"08:05:09", "八点五分九秒"},
        {"¥100", "一百元"},
        {"￥100", "一百元"},
        {"$9.99", "九点九九美元"},
        {"£3.50", "三点五英镑"},
        {"€5", "五欧元"},
        {"50%", "百分之五十"},
        {"12.5%", "百分之十二点五"},
        {"3/4", "四分之三"},
        {"3.14", "三点一四"},
        {"0.05", "零点零五"},
        {"1.00", "一"},
        {"10.10", "十点一"},
        {"0", "零"},
        {"10", "十"},
        {"100010", "十万零一十"},
        {"10000000000000000", "一" + sixteenZeros},
        {"12345678901234567890", "12345678901234567890"},  // too long for 64 bits
        {"99999999999999999999.5", "九九九九九九九九九九九九九九九九九九九九点五"},
        {"1,000", "一,零"},
        {"-5", "-五"},
        {"１２", "１２"},              // full-width digits match, but no integer parses
        {"２０２４年", "二零二四年"},  // while a year is read digit by digit
        {"我有3个苹果", "我有三个苹果"},
        {"没有数字", "没有数字"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(MandarinNumberNormalizer::normalize(text), expected) << text;
}

TEST(MandarinNumberNormalizer, CardinalsPlaceTenAndZeroAsSpoken) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {10, "十"},
        {15, "十五"},
        {110, "一百一十"},
        {105, "一百零五"},
        {1005, "一千零五"},
        {1010, "一千零一十"},
        {2024, "二千零二十四"},
        {100000, "十万"},
        {100010, "十万零一十"},
        {100000001, "一亿零一"},
        {1000000000000, "一兆"},
        {20000, "二万"},
        {2, "二"},
        {22, "二十二"},
        {1001000, "一百万一千"},
    };
    for (const auto& [number, expected] : cases) {
        EXPECT_EQ(MandarinNumberNormalizer::cardinal(number), expected) << number;
        // Every output is also checked for 两, which must not appear, so 2 gives 二 and 20000 gives
        // 二万.
        EXPECT_EQ(MandarinNumberNormalizer::cardinal(number).find("两"), std::string::npos);
    }
    // A negative number is refused with std::invalid_argument rather than spelt.
    EXPECT_THROW(MandarinNumberNormalizer::cardinal(-1), std::invalid_argument);
}
