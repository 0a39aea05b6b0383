/*
 * Tests how text is cut into TextChunk values under a token budget and then prepared for the
 * model. A tokenizer with one piece per character makes every cost countable by hand. Sentence,
 * clause and word splitting are checked on their own, then together through chunkTextWithMetadata,
 * whose flag marks the later pieces of a cut sentence. Normalization and the frame limit are
 * covered last.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextChunk.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextNormalization.h"
#include "Vokaline/TTS/PocketTTS/Tokenizer/SentencePieceModelBytes.h"
#include "Vokaline/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"

#include <gtest/gtest.h>

namespace vokaline::PocketTtsSynthesizer {
namespace {

using Strings = std::vector<std::string>;
using Chunks = std::vector<TextChunk>;

// One piece per character plus the word mark, so a text of n ASCII
// characters costs n + 1 tokens.
const SentencePieceTokenizer& characterTokenizer() {
    // Built once on first use from the unknown token, the word mark, each printable ASCII
    // character from '!' to '~' and four accented characters. "aa bb" thus costs 6: a mark before
    // each word plus four letters.
    static const SentencePieceTokenizer tokenizer = [] {
        std::vector<testing::TestPiece> pieces = {{"<unk>", 0.0f}, {"\u2581", -1.0f}};
        for (char c = '!'; c <= '~'; ++c) pieces.push_back({std::string(1, c), -1.0f});
        for (const char* accented : {"\u00e0", "\u00e9", "\u00ab", "\u00bb"}) pieces.push_back({accented, -1.0f});
        return SentencePieceTokenizer(testing::modelOf(pieces));
    }();
    return tokenizer;
}

// Defaults to English, which decides abbreviation and punctuation handling.
Chunks textChunks(std::string_view text, std::int64_t maxTokens, PocketTtsLanguage language = PocketTtsLanguage::english) {
    return chunkTextWithMetadata(text, characterTokenizer(), maxTokens, language);
}

TEST(PocketTtsTextChunk, TextWithinTheBudgetIsOneChunkWithStraightQuotes) {
    // The edges are trimmed, and curly double and single quotes become straight ones.
    EXPECT_EQ(textChunks("  \u201cHi.\u201d She left. \u2018Ok\u2019?\n", 50), (Chunks{{"\"Hi.\" She left. 'Ok'?", false}}));
    for (const char* blank : {"", " \n\t "}) {
        // Blank input still yields one empty, whole-sentence chunk.
        EXPECT_EQ(textChunks(blank, 50), (Chunks{{"", false}}));
        // Even a budget nothing fits leaves one empty chunk.
        EXPECT_EQ(textChunks(blank, -1), (Chunks{{"", false}}));
    }
}

TEST(PocketTtsTextChunk, FrenchPunctuationIsReplacedOnlyForFrench) {
    const std::string text = "\u00abOui\u00bb\u00a0non\u202fpeut-\u00eatre \u201cbien\u201d";
    // For French, guillemets become straight quotes, and the no-break and narrow no-break spaces
    // become plain spaces.
    EXPECT_EQ(textChunks(text, 50, PocketTtsLanguage::french24L), (Chunks{{"\"Oui\" non peut-\u00eatre \"bien\"", false}}));
    for (PocketTtsLanguage language : {PocketTtsLanguage::english, PocketTtsLanguage::german24L}) {
        // Other languages keep those characters and straighten only the curly quotes.
        EXPECT_EQ(textChunks(text, 50, language),
                  (Chunks{{"\u00abOui\u00bb\u00a0non\u202fpeut-\u00eatre \"bien\"", false}}));
    }
}

TEST(PocketTtsTextChunk, SentencesEndWhereNoAbbreviationInitialOrNumberHoldsThem) {
    struct Row {
        const char* text;
        PocketTtsLanguage language;
        Strings expected;
    };
    const auto english = PocketTtsLanguage::english;
    const auto french = PocketTtsLanguage::french24L;
    // Without the French list, "av." ends an English sentence. A single capital with a period
    // counts as an initial, a period between digits stays in the number, and blank text gives no
    // sentences at all.
    const Row rows[] = {
        {"Dr. Smith arrived. He sat.", english, {"Dr. Smith arrived.", "He sat."}},
        {"M. Dupont est l\u00e0. Il part.", french, {"M. Dupont est l\u00e0.", "Il part."}},
        // "av" is a French abbreviation only.
        {"Il habite av. Foch. Il part.", french, {"Il habite av. Foch.", "Il part."}},
        {"Il habite av. Foch. Il part.", english, {"Il habite av.", "Foch.", "Il part."}},
        {"J. Smith left.", english, {"J. Smith left."}},
        {"Version 3.5 is out. Try it!", english, {"Version 3.5 is out.", "Try it!"}},
        {"Hello world.", english, {"Hello world."}},
        {"Really? Yes! and then more", english, {"Really?", "Yes!", "and then more"}},
        {"  ", english, {}},
    };
    for (const Row& row : rows) EXPECT_EQ(splitSentences(row.text, row.language), row.expected) << row.text;
}

TEST(PocketTtsTextChunk, ClausesEndAtSeparatorsButNotInsideNumbers) {
    // The comma inside "1,000" sits between digits and so does not end a clause.
    EXPECT_EQ(splitAtClauseBoundaries("1,000 apples, two pears; three plums"),
              (Strings{"1,000 apples,", "two pears;", "three plums"}));
    // A separator at the very start is a clause of its own.
    EXPECT_EQ(splitAtClauseBoundaries(",a:b,"), (Strings{",", "a:", "b,"}));
    // These commas touch a digit on one side only, and both still split.
    EXPECT_EQ(splitAtClauseBoundaries("a,1 and 2,b"), (Strings{"a,", "1 and 2,", "b"}));
}

TEST(PocketTtsTextChunk, WordGroupsStayWithinTheBudgetAndLeaveNoLoneLastWord) {
    struct Row {
        const char* text;
        std::int64_t maxTokens;
        Strings expected;
    };
    // A word can exceed the budget: "single" costs 7 against 1 and still comes back whole. "aa bb
    // cc" costs 9, exactly the budget, while adding "dd" would make 12.
    const Row rows[] = {
        {"single", 1, {"single"}},
        {"aa bb cc dd ee", 9, {"aa bb cc", "dd ee"}},
        // "dd" alone would trail behind three words: "cc" moves over.
        {"aa bb cc dd", 9, {"aa bb", "cc dd"}},
        // A word over the budget is a group of its own; a lone word after one word stays.
        {"a supercalifragilistic b", 5, {"a", "supercalifragilistic", "b"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(splitAtWordBoundaries(row.text, characterTokenizer(), row.maxTokens), row.expected) << row.text;
    }
}

TEST(PocketTtsTextChunk, OversizedSentencesAreCutAtClausesBeforeWords) {
    // "ee ff gg hh ii jj kk." alone is over 20 tokens, the first two clauses together are not.
    EXPECT_EQ(splitOversizedSentence("Aa bb, cc dd; ee ff gg hh ii jj kk.", characterTokenizer(), 20),
              (Strings{"Aa bb, cc dd;", "ee ff gg hh ii", "jj kk."}));
    // The whole costs 13 against 8, while the clause "aa bb," costs 7 and fits.
    EXPECT_EQ(splitOversizedSentence("aa bb, cc dd", characterTokenizer(), 8), (Strings{"aa bb,", "cc dd"}));
    // Whitespace only, even against a zero budget, comes back unchanged as one piece.
    EXPECT_EQ(splitOversizedSentence("   ", characterTokenizer(), 0), (Strings{"   "}));
}

// The flag is true only for the second and later pieces of a cut sentence. "Next one. And two."
// costs 19, so both whole sentences fit one chunk.
TEST(PocketTtsTextChunk, CutSentencesKeepTheirLaterPiecesApartFromWholeSentences) {
    // The later pieces of the first sentence are not joined with each other (over the
    // budget) nor with "Next one." (a whole sentence); whole sentences are packed.
    EXPECT_EQ(
        textChunks("Aa bb, cc dd; ee ff gg hh ii jj kk. Next one. And two.", 20),
        (Chunks{{"Aa bb, cc dd;", false}, {"ee ff gg hh ii", true}, {"jj kk.", true}, {"Next one. And two.", false}}));
    // Later pieces are joined among themselves when they fit.
    EXPECT_EQ(textChunks("aa bb cc dd ee ff gg hh ii jj, kk.", 20),
              (Chunks{{"aa bb cc dd ee ff", false}, {"gg hh ii jj, kk.", true}}));
}

TEST(PocketTtsTextNormalization, PreparesChunksForTheModel) {
    struct Row {
        const char* text;
        bool isMidSentence;
        PocketTtsLanguage language;
        NormalizedText expected;
    };
    const auto english = PocketTtsLanguage::english;
    // Whole-sentence chunks are capitalized and end with a period in place of trailing separators.
    // The shorter texts here also get eight leading spaces and 3 frames after the end signal; the
    // five-word ones get neither. Mid-sentence chunks only have their whitespace collapsed and
    // keep 1.
    const Row rows[] = {
        {"hello, world,", false, english, {"        Hello, world.", 3}},
        {"hello, world,", true, english, {"hello, world,", 1}},
        {"one two three four five", false, english, {"One two three four five.", 1}},
        {"Is it?", false, english, {"        Is it?", 3}},
        {"", false, english, {"        ", 3}},
        {" ;,: ", false, english, {"        ", 3}},
        {"  a\n\nb   c\u2028d\t\u00a0e  ", false, english, {"A b c d e.", 1}},
        {"a\r\n  b", true, english, {"a b", 1}},
        {"\u00dfig word;:", false, english, {"        SSig word.", 3}},
        {"3 apples", false, english, {"        3 apples.", 3}},
        {"\u00abvoil\u00e0\u00bb", false, PocketTtsLanguage::french24L, {"        \"voil\u00e0\".", 3}},
        {"\u2018quoted\u2019", false, english, {"        'quoted'.", 3}},
    };
    // "ß" capitalizes to "SS", and a text of only separators becomes just the padding.
    for (const Row& row : rows) {
        const NormalizedText result = normalizeText(row.text, row.isMidSentence, row.language);
        EXPECT_EQ(result.text, row.expected.text) << row.text;
        EXPECT_EQ(result.framesAfterEos, row.expected.framesAfterEos) << row.text;
    }
}

TEST(PocketTtsTextNormalization, FrameLimitAllowsASecondPerWordAndTwoMore) {
    // Only spaces divide words here: repeated or edge spaces add none, and "hello\nworld" counts
    // as one word; zero, one and two words give 25, 37 and 50.
    const std::pair<const char*, std::int64_t> rows[] = {
        {"", 25}, {"one", 37}, {"one two", 50}, {"  one   two  ", 50}, {"hello\nworld", 37}};
    for (const auto& [text, frames] : rows) EXPECT_EQ(estimateMaxFrames(text), frames) << text;
}

}  // namespace
}  // namespace vokaline::PocketTtsSynthesizer
