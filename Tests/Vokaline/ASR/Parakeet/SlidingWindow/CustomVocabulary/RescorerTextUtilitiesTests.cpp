#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/RescorerTextUtilities.h"

#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;

namespace {

CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms) {
    return CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3);
}

CustomVocabularyTerm textTerm(const std::string& text, std::vector<std::string> aliases = {}) {
    return CustomVocabularyTerm(text, std::nullopt, aliases.empty() ? std::nullopt : std::optional(std::move(aliases)));
}

TEST(RescorerText, NormalizationKeepsWordsOfLettersDigitsApostrophesAndHyphens) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello, World!", "hello world"},
        {"Jack-o'-Lantern", "jack-o'-lantern"},
        {"dot.net", "dotnet"},
        {"R&D", "rd"},
        {"  Multiple   spaces  ", "multiple spaces"},
        {"Naïve", "naïve"},
        {"?!", ""},
        {"", ""},
        {"a\rb", "ab"},   // a carriage return joins
        {"a\nb", "a b"},  // a line feed and a tab separate
        {"a\tb", "a b"},
        {"a\u00a0b", "ab"},        // so does the no-break space
        {"a\r\nb", "a b"},         // the pair's line feed separates
        {"a , b", "a b"},          // dropped punctuation never doubles a space
        {"ÉCOLE 42", "école 42"},  // full lower-casing, digits kept
        {"Straße İ", "straße i̇"},
        {"\u0301\u0301", "\u0301\u0301"},  // marks alone are kept
        {"👍🏽 ok", "ok"},             // emoji are symbols
        {"\xff\xfe abc", "abc"},           // malformed bytes are dropped
    };
    for (const auto& [text, normalized] : cases) EXPECT_EQ(normalizeForSimilarity(text), normalized) << text;
}

TEST(RescorerText, SimilarityIsOneMinusEditsOverTheLongerLength) {
    struct Case {
        std::string first;
        std::string second;
        float similarity;
    };
    const std::vector<Case> cases = {
        {"", "", 1.0f},
        {"Okapi", "okapi", 1.0f},
        {"cat", "cut", 1.0f - 1.0f / 3.0f},
        {"abc", "", 0.0f},
        {"kubernetes", "cubernetes", 0.9f},
        {"ÉCOLE", "école", 1.0f},      // lower-cased beyond ASCII
        {"cafe\u0301", "café", 1.0f},  // counted in characters, canonically equal
        {"a\r\nb", "ab", 1.0f - 1.0f / 3.0f},
        {"new york", "newyork", 0.875f},  // no normalisation of its own
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(stringSimilarity(c.first, c.second), c.similarity) << c.first;
}

TEST(RescorerText, NormalizedFormsCollectTextAndAliasesOfEveryEntryOfTheTerm) {
    const CustomVocabularyTerm ph = textTerm("pH", {"P H", "pee aitch", "P.H.", "?"});
    const CustomVocabularyContext vocabulary =
        vocabularyOf({ph, textTerm("Okapi"), textTerm("PH", {"potential of hydrogen"}), textTerm("!!")});
    EXPECT_EQ(buildNormalizedForms(vocabulary, ph),
              (std::vector<NormalizedForm>{{"ph", 1}, {"p h", 2}, {"pee aitch", 2}, {"potential of hydrogen", 3}}));
    // A term that normalises to nothing has no forms.
    EXPECT_TRUE(buildNormalizedForms(vocabulary, textTerm("!!")).empty());
    // The term itself need not be in the vocabulary; its own aliases still count.
    EXPECT_EQ(buildNormalizedForms(vocabularyOf({}), textTerm("Kubernetes", {"k8s", "cube ernest ease"})),
              (std::vector<NormalizedForm>{{"kubernetes", 1}, {"k8s", 1}, {"cube ernest ease", 3}}));

    EXPECT_EQ(buildVocabularyNormalizedSet(vocabulary),
              (std::unordered_set<std::string>{"ph", "p h", "pee aitch", "okapi", "potential of hydrogen"}));
    EXPECT_EQ(NormalizedFormHash()({"p h", 2}), NormalizedFormHash()({"p h", 2}));
}

TEST(RescorerText, CapitalizationFollowsAnUpperCaseOriginalOnly) {
    struct Case {
        std::string original;
        std::string replacement;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"Oka", "okapi", "Okapi"},
        {"oka", "Okapi", "Okapi"},        // never lower-cased
        {"Straße", "ßtraße", "SStraße"},  // full upper-casing may grow
        {"", "x", "x"},
        {"Oka", "", ""},
        {"1ka", "okapi", "okapi"},  // a digit has no case
        {"Éa", "école", "École"},
        {"E\u0301a", "école", "École"},  // a decomposed upper-case character
        {"Cuber netes", "kubernetes", "Kubernetes"},
        {"NVIDIA", "nVidia", "NVidia"},
    };
    for (const auto& c : cases) EXPECT_EQ(preserveCapitalization(c.original, c.replacement), c.result) << c.original;
}

TEST(RescorerText, WordBoundaryHelpers) {
    EXPECT_TRUE(isWordBoundary("\u2581the"));
    EXPECT_TRUE(isWordBoundary(" the"));
    EXPECT_FALSE(isWordBoundary("the"));
    EXPECT_FALSE(isWordBoundary(""));
    EXPECT_EQ(stripWordBoundaryPrefix("\u2581\u2581x"), "\u2581x");
    EXPECT_EQ(stripWordBoundaryPrefix(" x"), "x");
    EXPECT_EQ(stripWordBoundaryPrefix("x"), "x");
}

}  // namespace
