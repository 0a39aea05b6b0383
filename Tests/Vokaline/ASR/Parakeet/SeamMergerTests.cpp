/*
 * Tests SeamMerger, which joins the token lists decoded from two overlapping chunks, along with
 * the vocabulary-derived id sets it takes and the longest-common-subsequence helper. A small enum
 * vocabulary maps ids to pieces. tokensAt builds tokens at given frames, and text renders a list
 * as "name(frame)", so each expectation reads like the merged transcript. The splice-safe set and
 * case-variant map are computed once per test and passed to mergeChunks. Cases compare merges with
 * and without each of them. Per the case names, 11 frames equal 0.88 s, so frames are 80 ms apart.
 */
#include "Vokaline/ASR/Parakeet/SeamMerger.h"
#include "Vokaline/ASR/Parakeet/TokenDeduplication/SequenceMatcher.h"

#include <gtest/gtest.h>

using namespace vokaline;

namespace {

// Ids start at 1 so that nameOf can index its names array by id, with slot 0 as the unknown name.
enum Id { the = 1, The, cat, sat, on, mat, a, s, stop, ma, t, tt, x };

// Pieces beginning with U+2581 start words; "s", "t" and "tt" continue a word; "." is punctuation.
const Vocabulary seamVocabulary = {{the, "\u2581the"}, {The, "\u2581The"}, {cat, "\u2581cat"}, {sat, "\u2581sat"},
                               {on, "\u2581on"},   {mat, "\u2581mat"}, {a, "\u2581a"},     {s, "s"},
                               {stop, "."},        {ma, "\u2581ma"},   {t, "t"},           {tt, "tt"},
                               {x, "\u2581x"}};

const char* nameOf(int id) {
    static const char* names[] = {"?", "the", "The", "cat", "sat", "on", "mat", "a", "s", ".", "ma", "t", "tt", "x"};
    // Ids outside 1 to x render as "?", so a stray id shows up in the failure text instead of
    // reading past the array.
    return id > 0 && id <= x ? names[id] : "?";
}

using DecodedTokens = std::vector<DecodedToken>;

// "the(100) cat(105)": ids with their frames.
DecodedTokens tokensAt(std::initializer_list<std::pair<int, int>> list) {
    DecodedTokens result;
    // Confidence 0.5 and duration 1 are fixed; only the id and timestamp vary between tokens.
    for (const auto& [id, frame] : list) result.push_back({id, frame, 0.5f, 1});
    return result;
}

std::string text(const DecodedTokens& list) {
    std::string out;
    for (const auto& token : list) {
        if (!out.empty()) out += ' ';
        out += std::string(nameOf(token.token)) + "(" + std::to_string(token.timestamp) + ")";
    }
    return out;
}

}  // namespace

TEST(SeamMerger, MergesAtTheSeam) {
    const SeamMerger merger;
    const auto safe = SeamMerger::spliceSafeTokenIds(seamVocabulary);
    const auto variants = SeamMerger::caseVariantCanonicalIds(seamVocabulary);
    struct Case {
        std::string name;
        DecodedTokens left, right;
        bool withMap;
        std::string merged;
    };
    // In "longest run", the shared run sat on the mat is matched even though the right side's
    // frames are one later (121 vs 120), so matching tolerates small timing shifts. The left side
    // is kept through the run and the right side supplies what follows. In "midpoint cut", nothing
    // matches, and the overlapping cat(110) and mat(109) are both dropped at the cut.
    const std::vector<Case> cases = {
        {"no overlap", tokensAt({{cat, 95}, {the, 99}}), tokensAt({{a, 100}, {mat, 104}}), true,
         "cat(95) the(99) a(100) mat(104)"},
        {"longest run", tokensAt({{the, 100}, {cat, 105}, {sat, 110}, {on, 115}, {the, 120}, {mat, 125}}),
         tokensAt({{sat, 110}, {on, 115}, {the, 121}, {mat, 126}, {a, 130}, {cat, 135}}), true,
         "the(100) cat(105) sat(110) on(115) the(120) mat(125) a(130) cat(135)"},
        {"midpoint cut", tokensAt({{the, 100}, {cat, 110}}), tokensAt({{mat, 109}, {on, 130}}), true, "the(100) on(130)"},
        // The pairing decides which gap survives: The~the pairs first, else only cat~cat.
        {"case variants 0.88 s apart", tokensAt({{The, 100}, {s, 101}, {cat, 120}}),
         tokensAt({{the, 111}, {on, 113}, {cat, 121}}), true, "The(100) on(113) cat(121)"},
        {"case variants without a map", tokensAt({{The, 100}, {s, 101}, {cat, 120}}),
         tokensAt({{the, 111}, {on, 113}, {cat, 121}}), false, "The(100) s(101) cat(120)"},
        {"case variants 1.2 s apart", tokensAt({{The, 100}, {s, 101}, {cat, 120}}),
         tokensAt({{the, 115}, {on, 116}, {cat, 121}}), true, "The(100) s(101) cat(120)"},
        {"a word across the seam comes whole from the right", tokensAt({{sat, 110}, {on, 115}, {ma, 120}, {t, 121}}),
         tokensAt({{sat, 110}, {on, 115}, {ma, 121}, {tt, 122}, {a, 130}}), true,
         "sat(110) on(115) ma(121) tt(122) a(130)"},
        {"an empty side", tokensAt({}), tokensAt({{a, 3}}), true, "a(3)"},
    };
    // With withMap false the case-variant map is passed as nullopt, so only exact ids can pair.
    for (const Case& c : cases)
        EXPECT_EQ(text(merger.mergeChunks(c.left, c.right, safe, c.withMap ? variants : std::nullopt)), c.merged)
            << c.name;

    // Without splice-safe ids the cuts stay where the midpoint puts them.
    const DecodedTokens left = tokensAt({{the, 100}, {cat, 108}, {s, 111}});
    const DecodedTokens right = tokensAt({{mat, 109}, {t, 130}, {on, 131}});
    EXPECT_EQ(text(merger.mergeChunks(left, right, std::nullopt, std::nullopt)), "the(100) cat(108) t(130) on(131)");
    EXPECT_EQ(text(merger.mergeChunks(left, right, safe, std::nullopt)), "the(100) cat(108) s(111) on(131)");
}

// These expectations show which pieces are splice-safe. A piece is safe if it begins with the word
// mark, a space, or a non-letter such as "." or "€". A piece that begins with a letter, such as
// "s" or "a.", is not safe, and neither is an empty piece.
TEST(SeamMerger, VocabularyDerivedSets) {
    const auto safe = SeamMerger::spliceSafeTokenIds(seamVocabulary);
    ASSERT_TRUE(safe);
    EXPECT_EQ(safe->count(the) + safe->count(stop) + safe->count(ma), 3u);
    EXPECT_EQ(safe->count(s) + safe->count(t), 0u);
    EXPECT_EQ(SeamMerger::spliceSafeTokenIds({{5, "€"}, {6, " x"}, {7, ""}, {8, "a."}}),
              (SeamMerger::SpliceSafeIds{5, 6}));

    // Every id of a word that has another case form maps to one canonical id, including the
    // canonical id itself; here The and the both map to the. "▁A" has no partner and is absent
    // from the map, and the Cyrillic case shows that case folding reaches beyond ASCII.
    EXPECT_EQ(SeamMerger::caseVariantCanonicalIds(seamVocabulary), (SeamMerger::CaseVariantIds{{the, the}, {The, the}}));
    EXPECT_EQ(SeamMerger::caseVariantCanonicalIds({{9, "\u2581A"}, {4, "\u2581AA"}, {3, "\u2581Aa"}}),
              (SeamMerger::CaseVariantIds{{4, 3}, {3, 3}}));
    EXPECT_EQ(SeamMerger::caseVariantCanonicalIds({{1, "\u2581Ёлка"}, {2, "\u2581ЁЛКА"}, {3, "\u2581ёлка"}}),
              (SeamMerger::CaseVariantIds{{1, 3}, {2, 3}, {3, 3}}));
    // When no entry qualifies, the result is nullopt rather than an empty set, and an empty
    // vocabulary gives nullopt for both sets.
    EXPECT_EQ(SeamMerger::caseVariantCanonicalIds({{1, "a"}, {2, "b"}}), std::nullopt);
    EXPECT_EQ(SeamMerger::spliceSafeTokenIds({}), std::nullopt);
    EXPECT_EQ(SeamMerger::caseVariantCanonicalIds({}), std::nullopt);
}

// Adjacent case variants of one word collapse to the lowercase form, whichever comes first. Frames
// 100 and 125 (2.0 s apart) collapse, while 100 and 126 do not. Exact repeats and pairs separated
// by punctuation are kept, and a trailing continuation such as s stays with its word. An empty
// vocabulary disables collapsing.
TEST(SeamMerger, CollapsesCaseVariantWordsNearTheSeam) {
    const SeamMerger merger;
    struct Case {
        DecodedTokens input;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {tokensAt({{The, 100}, {the, 110}}), "the(110)"},
        {tokensAt({{the, 100}, {The, 110}}), "the(100)"},
        {tokensAt({{the, 100}, {the, 110}}), "the(100) the(110)"},
        {tokensAt({{the, 100}, {stop, 101}, {The, 110}}), "the(100) .(101) The(110)"},
        {tokensAt({{The, 100}, {the, 126}}), "The(100) the(126)"},
        {tokensAt({{The, 100}, {the, 125}}), "the(125)"},
        {tokensAt({{The, 100}, {s, 101}, {the, 110}, {s, 111}}), "the(110) s(111)"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(merger.collapseSeamWordDuplicates(c.input, seamVocabulary)), c.kept);
    EXPECT_EQ(text(merger.collapseSeamWordDuplicates(tokensAt({{The, 100}, {the, 110}}), {})), "The(100) the(110)");
}

// This is the textbook example, with an LCS of length 4. Each match is reported as one element
// with strictly increasing left indices, and this implementation picks "BDAB".
TEST(SeamMerger, LongestCommonSubsequence) {
    const std::string left = "ABCBDAB";
    const std::string right = "BDCABA";
    const auto matches = SequenceMatcher::findLongestCommonSubsequence<char>(left, right, std::equal_to<char>());
    ASSERT_EQ(matches.size(), 4u);
    std::string common;
    for (size_t k = 0; k < matches.size(); ++k) {
        EXPECT_EQ(matches[k].length, 1u);
        EXPECT_EQ(left[matches[k].leftStartIndex], right[matches[k].rightStartIndex]);
        if (k > 0) {
            EXPECT_GT(matches[k].leftStartIndex, matches[k - 1].leftStartIndex);
        }
        common += left[matches[k].leftStartIndex];
    }
    EXPECT_EQ(common, "BDAB");
    // Inputs with no element in common give no matches.
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence<char>(std::string_view("ab"), std::string_view("cd"),
                                                                    std::equal_to<char>())
                    .empty());
}
