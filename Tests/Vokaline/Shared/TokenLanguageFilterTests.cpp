/*
 * Tests the language table and the filter that picks, from a model's top-k token candidates, the
 * best one whose vocabulary piece is written in a given script. languageFromRawValue and rawValue
 * map codes to Language values, and script gives each language its alphabet. pieceMatchesScript
 * decides whether a piece fits an alphabet. TokenLanguageFilter::filterTopK combines these with a
 * softmax over the logits.
 */
#include "Vokaline/Shared/TokenLanguageFilter.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace vokaline;

TEST(Language, RawValuesAndOrder) {
    EXPECT_EQ(languageFromRawValue("ru"), Language::russian);
    // Codes must match exactly: no upper case, no padding, and no "auto".
    for (const char* raw : {"RU", "ru ", "auto", ""}) EXPECT_EQ(languageFromRawValue(raw), std::nullopt) << raw;
    ASSERT_EQ(allLanguages.size(), 28u);
    EXPECT_EQ(allLanguages.front(), Language::english);
    EXPECT_EQ(allLanguages[1], Language::spanish);
    EXPECT_EQ(allLanguages[2], Language::french);
    EXPECT_EQ(allLanguages[26], Language::serbian);
    EXPECT_EQ(allLanguages.back(), Language::greek);
    // Every language must round-trip through its raw code.
    for (Language language : allLanguages) EXPECT_EQ(languageFromRawValue(rawValue(language)), language);
    EXPECT_EQ(script(Language::bosnian), Script::latin);
    EXPECT_EQ(script(Language::ukrainian), Script::cyrillic);
    EXPECT_EQ(script(Language::greek), Script::greek);
}

TEST(Language, PiecesAgainstScripts) {
    struct Case {
        std::string piece;
        bool latin, cyrillic, greek;
    };
    const std::vector<Case> cases = {
        {"\u2581привет", false, true, false},
        {"\u2581hello", true, false, false},
        {"\u2581123,", true, true, true},
        {"\u2581", true, true, true},
        {"", true, true, true},
        {"é", true, false, false},
        {"ά", false, false, true},
        {"ἀ", false, false, true},        // Greek Extended
        {"a\u0301", true, false, false},  // combining acute: Latin and Greek ranges, 'a' Latin only
        {"[]{}", true, true, true},
        {"\t", false, false, false},       // a control character matches no script
        {"\u0250", false, false, false},   // IPA extensions
        {"Ѐ\u0500", false, false, false},  // beyond the Cyrillic block
        {"\xFF", false, false, false},     // not UTF-8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pieceMatchesScript(c.piece, Script::latin), c.latin) << c.piece;
        EXPECT_EQ(pieceMatchesScript(c.piece, Script::cyrillic), c.cyrillic) << c.piece;
        EXPECT_EQ(pieceMatchesScript(c.piece, Script::greek), c.greek) << c.piece;
    }
}

TEST(TokenLanguageFilter, PicksTheBestMatchingCandidate) {
    const Vocabulary vocabulary = {{5, "\u2581a"}, {9, "\u2581b"}, {12, "c"}, {20, "\u2581да"}, {21, "\u2581нет"}};
    using Ids = std::vector<int>;
    using Logits = std::vector<float>;
    const auto filter = [&](Ids ids, Logits logits, Script script) {
        return TokenLanguageFilter::filterTopK(ids, logits, vocabulary, script);
    };

    // "c" has no word marker yet still counts as Latin. Of the two tied logits, the earlier id, 9,
    // wins. Its probability is e^3/(e^2 + 2e^3) = 1/(e^−1 + 2), about 0.42.
    const auto tie = filter({5, 9, 12}, {2.0f, 3.0f, 3.0f}, Script::latin);
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->tokenId, 9);
    EXPECT_NEAR(tie->probability, 1.0 / (std::exp(-1.0) + 2.0), 1e-6);

    // With fewer logits than ids, only ids that have a logit compete, so 5 takes the whole softmax
    // with probability 1.
    const auto shorter = filter({5, 9}, {1.0f}, Script::latin);
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->tokenId, 5);
    EXPECT_FLOAT_EQ(shorter->probability, 1.0f);

    // The softmax runs over the whole list; candidates only over matching pieces.
    const auto cyrillic = filter({5, 21, 20, 99}, {9.0f, 1.0f, 2.0f, 8.0f}, Script::cyrillic);
    ASSERT_TRUE(cyrillic);
    EXPECT_EQ(cyrillic->tokenId, 20);
    EXPECT_NEAR(cyrillic->probability, std::exp(-7.0) / (1 + std::exp(-8.0) + std::exp(-7.0) + std::exp(-1.0)), 1e-7);

    // Each of these gives no result: no matching piece, no known ids, no candidates, or an empty
    // vocabulary.
    EXPECT_EQ(filter({5, 9}, {1.0f, 2.0f}, Script::greek), std::nullopt);
    EXPECT_EQ(filter({98, 99}, {1.0f, 2.0f}, Script::latin), std::nullopt);
    EXPECT_EQ(filter({}, {}, Script::latin), std::nullopt);
    EXPECT_EQ(TokenLanguageFilter::filterTopK(Ids{5}, Logits{1.0f}, {}, Script::latin), std::nullopt);

    const float infinity = std::numeric_limits<float>::infinity();
    // An infinite logit still wins, but its probability comes back as 0 rather than 1.
    const auto infinite = filter({5, 9}, {infinity, 1.0f}, Script::latin);
    ASSERT_TRUE(infinite);
    EXPECT_EQ(infinite->tokenId, 5);
    EXPECT_EQ(infinite->probability, 0.0f);
    // With a NaN logit, only the range of the probability is pinned down, not which token wins.
    const auto notANumber = filter({9, 5}, {std::nanf(""), 1.0f}, Script::latin);
    ASSERT_TRUE(notANumber);
    EXPECT_GE(notANumber->probability, 0.0f);
    EXPECT_LE(notANumber->probability, 1.0f);
}
