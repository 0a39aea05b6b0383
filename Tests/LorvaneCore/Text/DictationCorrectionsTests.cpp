/*
 * Tests for the fixed correction tables and for dictationCorrections, which merges user rules with
 * two fixed lists. Its first flag adds BuiltInSpellings and its second adds LatinTermRestorations,
 * in that order after the user rules. A fixed rule is dropped when its normalized source matches a
 * user rule's key.
 */
#include "LorvaneCore/Text/BuiltInSpellings.h"
#include "LorvaneCore/Text/DictationCorrections.h"
#include "LorvaneCore/Text/LatinTermRestorations.h"
#include "LorvaneCore/Text/TranscriptCorrectionNormalization.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

using namespace lorvane;

namespace {
using Rules = std::vector<TranscriptCorrection>;
}

// Pins the table size, its ends, the order of sources that share one replacement, and that no
// source is a word from the never-restored list.
TEST(LatinTermRestorations, TableAndTheWordsNeverRestored) {
    const Rules& all = LatinTermRestorations::all();
    ASSERT_EQ(all.size(), 74u);
    EXPECT_EQ(all.front(), (TranscriptCorrection{"гитхаб", "GitHub"}));
    EXPECT_EQ(all.back(), (TranscriptCorrection{"энвидиа", "NVIDIA"}));
    // A replacement with several sources: one rule per source, in the listed order.
    const auto postgres = std::find(all.begin(), all.end(), TranscriptCorrection{"постгрес", "PostgreSQL"});
    ASSERT_NE(postgres, all.end());
    EXPECT_EQ(*(postgres + 1), (TranscriptCorrection{"постгресс", "PostgreSQL"}));
    EXPECT_EQ(*(postgres + 2), (TranscriptCorrection{"постгрескюэль", "PostgreSQL"}));
    std::set<std::string> replacements;
    for (const auto& rule : all) {
        replacements.insert(rule.replacement);
        // Each source must already be in normalized form, so lookups need no extra normalization
        // step.
        EXPECT_EQ(rule.source, normalizedTranscriptCorrectionSource(rule.source)) << "one lower-case word";
    }
    // 74 rules map to 63 distinct replacements because some replacements have several sources.
    EXPECT_EQ(replacements.size(), 63u);

    const std::set<std::string_view> never(RUSSIAN_WORDS_NEVER_RESTORED.begin(), RUSSIAN_WORDS_NEVER_RESTORED.end());
    EXPECT_EQ(never.size(), 79u);
    for (const auto& rule : all) EXPECT_EQ(never.count(rule.source), 0u) << rule.source;
}

TEST(DictationCorrections, UserRulesFirstThenTheFixedListsWithoutRepeatedKeys) {
    // User rules are only trimmed and keep their case; a rule with an empty source is dropped.
    const Rules user = {{"  Кубернетес ", "K8s"}, {"", "x"}, {"JavaScript", "JS"}};
    const Rules normalised = {{"Кубернетес", "K8s"}, {"JavaScript", "JS"}};
    EXPECT_EQ(dictationCorrections(user, false, false), normalised);

    const Rules fixedOnly = dictationCorrections({}, true, true);
    // 313 = 239 built-in spellings followed by 74 Latin restorations, so the Latin list starts at
    // index 239.
    ASSERT_EQ(fixedOnly.size(), 313u);
    EXPECT_TRUE(std::equal(BuiltInSpellings::all().begin(), BuiltInSpellings::all().end(), fixedOnly.begin()));
    EXPECT_TRUE(
        std::equal(LatinTermRestorations::all().begin(), LatinTermRestorations::all().end(), fixedOnly.begin() + 239));
    std::set<std::string> keys;
    for (const auto& rule : fixedOnly) keys.insert(normalizedTranscriptCorrectionSource(rule.source));
    // No two fixed rules share a normalized key.
    EXPECT_EQ(keys.size(), fixedOnly.size());

    const Rules composed = dictationCorrections(user, true, true);
    // Each fixed list loses one rule whose key matches "кубернетес" or "javascript" from the user
    // rules, giving 238 and 73.
    ASSERT_EQ(composed.size(), 2u + 238 + 73);
    EXPECT_EQ(composed[0], normalised[0]);
    EXPECT_EQ(composed[1], normalised[1]);
    EXPECT_EQ(
        std::count_if(composed.begin(), composed.end(),
                      [](const auto& rule) { return rule.source == "кубернетес" || rule.source == "javascript"; }),
        0);
    // With only the second flag set, the user rules plus the Latin list minus its one shadowed
    // rule remain.
    EXPECT_EQ(dictationCorrections(user, false, true).size(), 2u + 73);
}
