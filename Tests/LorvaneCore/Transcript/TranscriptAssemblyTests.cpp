/*
 * Checks TranscriptAssembly. words turns an ASRResult into timed words: a "▁" marker or a leading
 * space starts a new word, and special tokens are skipped. When no usable timing remains, it falls
 * back to the plain text spread evenly over the given duration. makeParagraphs groups words into
 * paragraphs, breaking at long pauses, after sentence ends once a paragraph runs long, and where
 * the speaker changes.
 */
#include "LorvaneCore/Transcript/TranscriptAssembly.h"
#include "TranscriptTestSupport.h"

#include <gtest/gtest.h>

using namespace lorvane;
using vokaline::ASRResult;
using vokaline::TokenTiming;

namespace {

// Sets only text, confidence and token timings, so each case controls exactly what words reads.
ASRResult withTokens(std::vector<TokenTiming> tokens, std::string text = "", float confidence = 0.5f) {
    ASRResult result;
    result.text = std::move(text);
    result.confidence = confidence;
    result.tokenTimings = std::move(tokens);
    return result;
}

// Reduces paragraphs to their inclusive word ranges so expectations stay short.
std::vector<WordRange> paragraphRanges(const std::vector<TranscriptWord>& words,
                                       const std::vector<SpeakerSpan>& speakers = {}) {
    return lorvane::testing::rangesOf(TranscriptAssembly::makeParagraphs(words, speakers));
}

// Words one second long, back to back.
std::vector<TranscriptWord> evenWords(int count) {
    std::vector<TranscriptWord> words;
    for (int i = 0; i < count; ++i) words.push_back({"w", double(i), double(i) + 1, 1});
    return words;
}

}  // namespace

// "<unk>", "<blank>" and the empty token are skipped without splitting "При" from "вет", and their
// times, such as 5 to 9 s, do not stretch the word. The duration of 10 would matter only for the
// fallback.
TEST(TranscriptAssembly, JoinsTokensIntoWords) {
    const auto words = TranscriptAssembly::words(withTokens({{"▁При", 1, 0.0, 0.2, 0.9f},
                                                             {"<unk>", 2, 5.0, 9.0, 0.01f},
                                                             {"вет", 3, 0.2, 0.4, 0.8f},
                                                             {"<blank>", 4, 9.0, 9.5, 0.0f},
                                                             {"", 5, 9.5, 9.6, 0.0f},
                                                             {"▁мир", 6, 0.5, 0.7, 0.95f}}),
                                                 10);
    EXPECT_EQ(words, (std::vector<TranscriptWord>{{"Привет", 0.0, 0.4, 0.8f}, {"мир", 0.5, 0.7, 0.95f}}));
}

// A lone marker lends its start, 3.0, to the next word. An end before the start is raised to the
// start. A marker inside a token becomes a space. Horizontal whitespace is trimmed but a newline
// is kept, and a word left blank is dropped along with its confidence.
TEST(TranscriptAssembly, JoinerEdgeCases) {
    const struct {
        const char* name;
        std::vector<TokenTiming> tokens;
        std::vector<TranscriptWord> expected;
    } cases[] = {
        {"first token without a marker starts a word",
         {{"ab", 0, 1.0, 1.5, 0.7f}, {"▁c", 0, 2.0, 2.5, 0.6f}},
         {{"ab", 1.0, 1.5, 0.7f}, {"c", 2.0, 2.5, 0.6f}}},
        {"a lone marker starts the next word at its own start",
         {{"▁", 0, 3.0, 3.1, 0.9f}, {"x", 0, 3.2, 3.4, 0.8f}},
         {{"x", 3.0, 3.4, 0.8f}}},
        {"an end before the start is raised to the start", {{"▁a", 0, 5.0, 4.0, 0.9f}}, {{"a", 5.0, 5.0, 0.9f}}},
        {"a leading space marks a word as well",
         {{" one", 0, 0, 1, 1}, {" two", 0, 1, 2, 1}},
         {{"one", 0, 1, 1}, {"two", 1, 2, 1}}},
        {"a marker inside a token becomes a space inside the word",
         {{"▁New▁York", 0, 0, 1, 1}},
         {{"New York", 0, 1, 1}}},
        {"horizontal white space is trimmed, including no-break and tab",
         {{"▁\u00A0\tэ\u3000", 0, 0, 1, 1}},
         {{"э", 0, 1, 1}}},
        {"a line break is not trimmed", {{"▁a\n", 0, 0, 1, 1}}, {{"a\n", 0, 1, 1}}},
        {"a blank word is dropped and its confidence does not leak",
         {{"▁", 0, 0, 1, 0.1f}, {"▁b", 0, 1, 2, 0.9f}},
         {{"b", 1, 2, 0.9f}}},
    };
    for (const auto& c : cases) EXPECT_EQ(TranscriptAssembly::words(withTokens(c.tokens), 0), c.expected) << c.name;
}

// The fallback splits on U+0020 and ignores runs of spaces. Each word gets duration divided by
// word count, so three words over 3 s sit at 0–1, 1–2 and 2–3, each with the result's confidence.
// A zero or negative duration, or blank text, gives no words.
TEST(TranscriptAssembly, FallsBackToTheTextSpreadEvenly) {
    const std::vector<TranscriptWord> spread{{"a", 0, 1, 0.5f}, {"b", 1, 2, 0.5f}, {"c", 2, 3, 0.5f}};
    EXPECT_EQ(TranscriptAssembly::words(withTokens({{"<unk>", 0, 0, 1, 1}, {"<s>", 0, 1, 2, 1}}, "a  b c"), 3), spread);
    ASRResult noTimings;
    noTimings.text = " a  b c ";
    noTimings.confidence = 0.5f;
    EXPECT_EQ(TranscriptAssembly::words(noTimings, 3), spread);
    EXPECT_EQ(TranscriptAssembly::words(withTokens({}, "a  b c"), 3), spread);

    EXPECT_TRUE(TranscriptAssembly::words(withTokens({}, "a b"), 0).empty());
    EXPECT_TRUE(TranscriptAssembly::words(withTokens({}, "a b"), -1).empty());
    EXPECT_TRUE(TranscriptAssembly::words(withTokens({}, "   "), 3).empty());
    // Only U+0020 separates fallback words.
    EXPECT_EQ(TranscriptAssembly::words(withTokens({}, "a\tb"), 2).size(), 1u);
}

// The pause runs from one word's end to the next word's start: 1.0 to 2.5 is 1.5 s and breaks,
// while 1.0 to 2.49 does not.
TEST(TranscriptAssembly, ParagraphsBreakAtPausesOfAtLeastOneAndAHalfSeconds) {
    EXPECT_EQ(paragraphRanges({{"a", 0, 1, 1}, {"b", 2.5, 3, 1}}), (std::vector<WordRange>{{0, 0}, {1, 1}}));
    EXPECT_EQ(paragraphRanges({{"a", 0, 1, 1}, {"b", 2.49, 3, 1}}), (std::vector<WordRange>{{0, 1}}));
    EXPECT_EQ(paragraphRanges({{"a", 0, 1, 1}}), (std::vector<WordRange>{{0, 0}}));
    EXPECT_TRUE(paragraphRanges({}).empty());
}

TEST(TranscriptAssembly, LongParagraphsBreakAfterASentenceEnd) {
    const struct {
        const char* previous;
        bool breaks;
    } cases[] = {{"конец.", true},    {"что?", true},    {"ура!", true}, {"итак…", true},
                 {"запятая,", false}, {"«ура!»", false}, {"", false},    {"a.\u0301", false}};
    // Only ".", "?", "!" or "…" as the word's final character count as a sentence end. A closing
    // quote, a combining accent after the dot, or an empty word does not.
    for (const auto& c : cases) {
        // 46 words of one second: word 45 ends at 46 s, past the 45-second limit.
        auto words = evenWords(46);
        words[44].text = c.previous;
        const auto expected = c.breaks ? std::vector<WordRange>{{0, 44}, {45, 45}} : std::vector<WordRange>{{0, 45}};
        EXPECT_EQ(paragraphRanges(words), expected) << c.previous;
    }
    // At exactly 45 seconds nothing breaks yet.
    auto words = evenWords(45);
    words[43].text = "конец.";
    EXPECT_EQ(paragraphRanges(words), (std::vector<WordRange>{{0, 44}}));
}

TEST(TranscriptAssembly, ParagraphsFollowSpeakers) {
    const auto words = evenWords(6);
    // Each word takes the last span covering it, so B's 2–5 takes words 2 and 3 from A.
    EXPECT_EQ(paragraphRanges(words, {{{0, 3}, "A"}, {{2, 5}, "B"}}), (std::vector<WordRange>{{0, 1}, {2, 5}}));
    // Later spans win over nested and overlapping earlier ones: A, B, C, C, A, A.
    EXPECT_EQ(paragraphRanges(words, {{{0, 5}, "A"}, {{1, 2}, "B"}, {{2, 3}, "C"}}),
              (std::vector<WordRange>{{0, 0}, {1, 1}, {2, 3}, {4, 5}}));
    // A span reaching past the words is ignored.
    EXPECT_EQ(paragraphRanges(words, {{{0, 1}, "A"}, {{2, 6}, "B"}}), (std::vector<WordRange>{{0, 1}, {2, 5}}));
    // Speaker vs none differ; none vs none do not; separate spans of one id do not break.
    EXPECT_EQ(paragraphRanges(words, {{{2, 2}, "A"}, {{3, 3}, "A"}}), (std::vector<WordRange>{{0, 1}, {2, 3}, {4, 5}}));
}
