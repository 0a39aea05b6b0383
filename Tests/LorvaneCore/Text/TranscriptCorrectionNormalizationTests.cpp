/*
 * Checks normalizedTranscriptCorrections, which cleans a list of correction rules. Both sides are
 * trimmed of Unicode whitespace, and rules with a blank side or a NUL byte are dropped. Sources
 * that are equal after normalizedTranscriptCorrectionSource (trimmed, inner whitespace collapsed
 * to one space, lowercased) merge: the later rule replaces the earlier one in the earlier one's
 * position.
 */
#include "LorvaneCore/Text/TranscriptCorrectionNormalization.h"

#include <gtest/gtest.h>

using namespace lorvane;

namespace {
using Rules = std::vector<TranscriptCorrection>;
}

TEST(TranscriptCorrectionNormalization, TrimsDropsUnusableRulesAndMergesEqualKeys) {
    const Rules rules = {
        {"  Кубер  нетес\n", " Kubernetes "},
        {"   \n", "x"},
        {"a", " \t"},
        {std::string("nul\0l", 5), "x"},
        {"y", std::string("x\0", 2)},
        {"кубер нетес", "K8s"},
        {"\u00A0Гитхаб\u2028", "GitHub"},
    };
    // "кубер нетес" → "K8s" replaces the first rule in place, so it stays first, ahead of
    // "Гитхаб".
    const Rules expected = {{"кубер нетес", "K8s"}, {"Гитхаб", "GitHub"}};
    EXPECT_EQ(normalizedTranscriptCorrections(rules, 512), expected);
    EXPECT_EQ(normalizedTranscriptCorrectionSource("  Кубер \t НЕТЕС\n"), "кубер нетес");
    EXPECT_TRUE(normalizedTranscriptCorrections({}, 512).empty());
}

// Sources over 512 bytes and replacements over 4096 bytes drop whole rules rather than being cut.
// 256 two-byte Cyrillic letters make exactly 512 bytes, so that rule stays.
TEST(TranscriptCorrectionNormalization, ByteLimitsAndRuleLimit) {
    const std::string cyrillic256 = [] {
        std::string text;
        for (int i = 0; i < 256; ++i) text += "ж";
        return text;
    }();
    const Rules sized = {
        {std::string(512, 'a'), "keep"}, {std::string(513, 'b'), "drop"}, {cyrillic256, "keep"},
        {"c", std::string(4096, 'r')},   {"d", std::string(4097, 'r')},
    };
    const auto kept = normalizedTranscriptCorrections(sized, 512);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].source.size(), 512u);
    EXPECT_EQ(kept[1].source, cyrillic256);
    EXPECT_EQ(kept[2].source, "c");

    // With 512 as the limit, the 514th rule "W0" still merges into "w0" at index 0. The list then
    // holds 512 distinct keys ending at "w511", so "w512" is the one left out.
    Rules many;
    for (int i = 0; i < 513; ++i) many.push_back({"w" + std::to_string(i), "r"});
    many.push_back({"W0", "late"});
    const auto limited = normalizedTranscriptCorrections(many, 512);
    ASSERT_EQ(limited.size(), 512u);
    EXPECT_EQ(limited[0], (TranscriptCorrection{"W0", "late"}));
    EXPECT_EQ(limited.back().source, "w511");
}
