/*
 * Without the native library, TextNormalizer::shared() is one object that reports no native
 * support and no version, returns every input unchanged, from empty text to invalid UTF-8, and
 * keeps no rules.
 */
#include "Vokaline/ITN/TextNormalizer.h"
#include "Vokaline/Support/ASRResultTestSupport.h"

#include <gtest/gtest.h>

using namespace vokaline;
using vokaline::testing::plainResult;

TEST(TextNormalizer, WithoutTheLibraryEverythingPassesThrough) {
    const TextNormalizer& normalizer = TextNormalizer::shared();
    EXPECT_EQ(&normalizer, &TextNormalizer::shared());
    EXPECT_FALSE(normalizer.isNativeAvailable());
    for (const std::string text : {"", "  fifty  percent ", "null", "ok\xFF"}) {
        EXPECT_EQ(normalizer.normalize(text), text);
        EXPECT_EQ(normalizer.normalizeSentence(text), text);
        EXPECT_EQ(normalizer.normalizeSentence(text, 4), text);
    }
    normalizer.addRule("one", "1");
    normalizer.clearRules();
    EXPECT_FALSE(normalizer.removeRule("one"));
    EXPECT_EQ(normalizer.ruleCount(), 0);
    EXPECT_EQ(normalizer.version(), std::nullopt);

    ASRResult result = plainResult("ten  percent", 0.5f, 1, 1);
    result.performanceMetrics = ASRPerformanceMetrics{};
    // An unchanged text keeps the whole result, performance metrics included, so it compares
    // equal.
    EXPECT_EQ(normalizer.normalize(result), result);
}
