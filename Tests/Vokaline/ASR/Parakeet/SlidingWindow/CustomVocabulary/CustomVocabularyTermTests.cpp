/*
 * Checks that CustomVocabularyTerm clamps minSimilarity into [0, 1] and leaves an absent value
 * absent. It also checks that text and CTC ids are kept as given and that the text gets a fully
 * Unicode lower-cased copy.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;

namespace {

TEST(CustomVocabularyTerm, ClampsItsSimilarityAndLowerCasesItsText) {
    struct Case {
        std::optional<float> given;
        std::optional<float> kept;
    };
    // 1.7 and −0.2 are clamped to the ends, NaN becomes 0 and an in-range value is kept.
    const std::vector<Case> cases = {{1.7f, 1.0f},
                                     {-0.2f, 0.0f},
                                     {std::numeric_limits<float>::quiet_NaN(), 0.0f},
                                     {0.3f, 0.3f},
                                     {std::nullopt, std::nullopt}};
    for (const auto& [given, kept] : cases) {
        const CustomVocabularyTerm term("Straße", 10.0f, std::vector<std::string>{"strasse"}, std::nullopt,
                                        std::vector<int64_t>{4, 5}, given);
        EXPECT_EQ(term.minSimilarity(), kept);
        EXPECT_EQ(term.textLowercased(), "straße");
        EXPECT_EQ(term.text(), "Straße");
        EXPECT_EQ(term.ctcTokenIds(), (std::vector<int64_t>{4, 5}));
    }
    // Lower-casing covers all of Unicode: Greek capitals map to their small letters, and İ becomes
    // i followed by a combining dot above.
    EXPECT_EQ(CustomVocabularyTerm("ΣΟΦΊΑ İstanbul").textLowercased(), "σοφία i̇stanbul");
}

}  // namespace
