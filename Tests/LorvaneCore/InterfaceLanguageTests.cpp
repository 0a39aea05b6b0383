/*
 * Checks pluralizeRU, which picks among three Russian word forms by count, and the language
 * helpers that pick one half of a text pair and read raw language codes.
 */
#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <gtest/gtest.h>

using namespace lorvane;

// The form follows the last digit, but counts ending in 11–14 take the many form; -1 takes the one
// form and INT64_MIN the many form.
TEST(PluralizeRU, PicksOneFewOrManyWithElevenToFourteenAsMany) {
    const struct {
        int64_t count;
        const char* expected;
    } cases[] = {{1, "файл"},     {21, "файл"},     {101, "файл"},        {-1, "файл"},   {2, "файла"},
                 {3, "файла"},    {4, "файла"},     {22, "файла"},        {104, "файла"}, {0, "файлов"},
                 {5, "файлов"},   {11, "файлов"},   {12, "файлов"},       {14, "файлов"}, {111, "файлов"},
                 {112, "файлов"}, {1000, "файлов"}, {INT64_MIN, "файлов"}};
    for (const auto& c : cases) EXPECT_EQ(pluralizeRU(c.count, "файл", "файла", "файлов"), c.expected) << c.count;
}

// An empty Russian half is returned as it is, and raw values match only exact lower-case codes.
TEST(InterfaceLanguage, PicksTheHalfOfThePairAndReadsOnlyExactRawValues) {
    EXPECT_EQ(localizedText("", "English", InterfaceLanguage::russian), "");
    EXPECT_EQ(localizedText("Русский", "English", InterfaceLanguage::english), "English");
    EXPECT_EQ(interfaceLanguageFromRawValue("en"), InterfaceLanguage::english);
    EXPECT_EQ(interfaceLanguageFromRawValue("ru"), InterfaceLanguage::russian);
    EXPECT_FALSE(interfaceLanguageFromRawValue("EN").has_value());
    EXPECT_FALSE(interfaceLanguageFromRawValue("").has_value());
}
