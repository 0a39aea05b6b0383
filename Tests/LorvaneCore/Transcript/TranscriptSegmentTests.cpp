/*
 * Tests the word and paragraph view of Transcript. It covers WordRange ordering and bounds,
 * grouping per-word speakers into spans, and the spacing rules of TranscriptSegment::join. It also
 * checks how segments() combines paragraphs with the speaker, polished and glossary layers, and
 * how plainText reads them. Last, it shows how applySpeakerLayer rebuilds paragraphs and drops
 * polished spans that no longer match one. In the helper transcripts, word i runs from i to i +
 * 0.5 s with confidence 1.
 */
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Transcript/Transcript.h"
#include "TranscriptTestSupport.h"

#include <limits>

#include <gtest/gtest.h>

using namespace lorvane;
using namespace lorvane::testing;

namespace {

std::vector<TranscriptWord> wordsOf(std::vector<std::string> texts) {
    std::vector<TranscriptWord> words;
    for (size_t i = 0; i < texts.size(); ++i) words.push_back({texts[i], double(i), double(i) + 0.5, 1});
    return words;
}

// An empty paragraph list leaves the constructor to build the paragraphs (one (0, 9) for ten
// words, see 420).
Transcript transcriptOf(std::vector<std::string> texts, std::vector<ParagraphSpan> paragraphs = {}) {
    return Transcript("a.wav", 10, TranscriptionLanguage::english, march1, 1, 1, wordsOf(std::move(texts)), {},
                      std::move(paragraphs));
}

PolishedSpan polished(WordRange range, std::string text) { return {range, std::move(text), "m", 1, march1}; }

}  // namespace

TEST(WordRange, OrdersAndTestsBounds) {
    // Bounds given in reverse are stored ordered, and count is inclusive: 3..7 is five words.
    const WordRange range(7, 3);
    EXPECT_EQ(range.first(), 3);
    EXPECT_EQ(range.last(), 7);
    EXPECT_EQ(range.count(), 5);
    // isValid(n) needs the last index below n: 7 fits eight words but not seven, and a negative
    // first index never fits.
    EXPECT_TRUE(range.isValid(8));
    EXPECT_FALSE(range.isValid(7));
    EXPECT_FALSE(WordRange(-1, 2).isValid(8));
    // Ranges sharing a single end word, here 4, overlap in both directions.
    EXPECT_TRUE(WordRange(2, 4).overlaps(WordRange(4, 9)));
    EXPECT_TRUE(WordRange(4, 9).overlaps(WordRange(2, 4)));
    EXPECT_FALSE(WordRange(2, 4).overlaps(WordRange(5, 9)));
    EXPECT_EQ(WordRange::single(4), WordRange(4, 4));
    std::vector<int64_t> indices;
    for (int64_t i : range.indices()) indices.push_back(i);
    EXPECT_EQ(indices, (std::vector<int64_t>{3, 4, 5, 6, 7}));
}

TEST(Transcript, GroupsWordLevelSpeakersIntoRuns) {
    using Ids = std::vector<std::optional<std::string>>;
    // A nullopt ends a run without making a span, so the same id after the gap starts a new span.
    EXPECT_EQ(Transcript::speakerSpans(Ids{"A", "A", std::nullopt, "A", "B", "B"}),
              (std::vector<SpeakerSpan>{{{0, 1}, "A"}, {{3, 3}, "A"}, {{4, 5}, "B"}}));
    EXPECT_TRUE(Transcript::speakerSpans(Ids{}).empty());
    EXPECT_TRUE(Transcript::speakerSpans(Ids{std::nullopt, std::nullopt}).empty());
    EXPECT_EQ(Transcript::speakerSpans(Ids{std::nullopt, "A"}), (std::vector<SpeakerSpan>{{{1, 1}, "A"}}));
}

TEST(TranscriptSegment, JoinsPiecesWithSpacesExceptBeforeClosingPunctuation) {
    const struct {
        std::vector<std::string> pieces;
        std::string expected;
    } cases[] = {
        {{"Привет", ",", "мир", "!", "»"}, "Привет, мир!»"},
        {{"", "a"}, "a"},
        {{"", "", "a", "b"}, "a b"},
        {{"a", ""}, "a "},
        {{"a", ";", ":", ")", "]", "}", "…", "?", "."}, "a;:)]}…?."},
        {{"a", "(b", "«c"}, "a (b «c"},
        {{"a", ",\u0301"}, "a ,\u0301"},  // a comma carrying a combining mark is another character
        {{}, ""},
    };
    // A space goes before each piece except closing punctuation. Leading empty pieces add nothing,
    // but a trailing empty piece leaves a trailing space, as in "a ". Opening brackets and quotes
    // get a space before them.
    for (const auto& c : cases) EXPECT_EQ(TranscriptSegment::join(c.pieces), c.expected);
}

TEST(TranscriptSegment, AppliesGlossaryReplacementsThatBeginInsideTheParagraph) {
    auto transcript = transcriptOf({"a", "b", "c", "d"});
    // The span (1, 2) replaces b and c by "BC" in text and displayText; recognizedText keeps the
    // recognized words.
    transcript.applyGlossaryLayer({{{1, 2}, "BC", "r", 0.9}});
    auto segment = transcript.segments().at(0);
    EXPECT_EQ(segment.text(), "a BC d");
    EXPECT_EQ(segment.recognizedText(), "a b c d");
    EXPECT_EQ(segment.displayText(), "a BC d");

    // One span crossing two paragraphs: applied where it begins, listed in both.
    auto crossing = transcriptOf({"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8"},
                                 {ParagraphSpan{{0, 4}}, ParagraphSpan{{5, 8}}});
    // "X" starts at word 3, inside paragraph 0, so it replaces w3 and w4 there while paragraph 1
    // keeps w5–w8. "first" replaces w0, and the overlapping "second" is not applied, so w1 stays.
    crossing.applyGlossaryLayer({{{3, 6}, "X", "r", 1}, {{0, 0}, "first", "r", 1}, {{0, 1}, "second", "r", 1}});
    const auto segments = crossing.segments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text(), "first w1 w2 X");
    ASSERT_EQ(segments[1].glossaryReplacements.size(), 1u);
    EXPECT_EQ(segments[1].text(), "w5 w6 w7 w8");

    // A stored span is taken unchecked: one reaching to the largest index still
    // replaces the words up to the paragraph's end, and nothing past them.
    crossing.setGlossary({{{2, std::numeric_limits<int64_t>::max()}, "Z", "r", 1}});
    // The replacement is cut at paragraph 0's last word, w4.
    EXPECT_EQ(crossing.segments().at(0).text(), "w0 w1 Z");
}

TEST(Transcript, SegmentViewReadsEveryLayer) {
    // Three paragraphs over five words: (2, 9) passes word 4 and is dropped, leaving (0, 2) and
    // (3, 4).
    auto transcript = transcriptOf({"w0", "w1", "w2", "w3", "w4"},
                                   {ParagraphSpan{{0, 2}}, ParagraphSpan{{2, 9}}, ParagraphSpan{{3, 4}}});
    transcript.setSpeakers({{{0, 4}, "A"}, {{3, 6}, "B"}});
    // Paragraph (0, 2) shows "y", the later of the two exact matches; (0, 3) matches no paragraph
    // range and is not used.
    transcript.setPolished({polished({0, 2}, "x"), polished({0, 2}, "y"), polished({0, 3}, "z")});
    transcript.setSpeakerNames({{"A", "Оля"}});

    const auto segments = transcript.segments();
    ASSERT_EQ(segments.size(), 2u) << "the paragraph (2, 9) lies outside five words";
    EXPECT_EQ(segments[0].wordRange, WordRange(0, 2));
    EXPECT_EQ(segments[0].polishedText, "y");
    EXPECT_EQ(segments[0].speakerId, "A");
    EXPECT_EQ(segments[0].startSeconds(), 0);
    // The end is that of the last word, w2 at 2.5 s.
    EXPECT_EQ(segments[0].endSeconds(), 2.5);
    EXPECT_EQ(segments[1].speakerId, "A") << "the first span containing word 3 wins";
    EXPECT_FALSE(segments[1].polishedText);
    EXPECT_EQ(segments[1].words, (std::vector<TranscriptWord>{{"w3", 3, 3.5, 1}, {"w4", 4, 4.5, 1}}));
    // Polished text is used where a paragraph has one, and the joined words otherwise.
    EXPECT_EQ(transcript.plainText(), "y\n\nw3 w4");

    // An id without a stored name displays as the id itself.
    EXPECT_EQ(transcript.displayName("A"), "Оля");
    EXPECT_EQ(transcript.displayName("S1"), "S1");
    EXPECT_EQ(transcript.speakerCount(), 2);
    EXPECT_TRUE(transcript.hasSpeakers());
    EXPECT_TRUE(transcript.hasPolishedText());
    EXPECT_FALSE(transcriptOf({"a"}).hasSpeakers());

    // A segment with no words reports 0 for both its start and its end.
    const TranscriptSegment empty{{0, 0}, std::nullopt, {}, std::nullopt, {}};
    EXPECT_EQ(empty.startSeconds(), 0);
    EXPECT_EQ(empty.endSeconds(), 0);
}

TEST(Transcript, PlainTextSeparatesParagraphsWithBlankLines) {
    auto transcript =
        transcriptOf({"a", "b", "c"}, {ParagraphSpan{{0, 0}}, ParagraphSpan{{1, 1}}, ParagraphSpan{{2, 2}}});
    // applyPolishedLayer drops the span (2, 3), which reaches past the three words, so only one
    // span is kept.
    transcript.applyPolishedLayer({polished({1, 1}, "Би."), polished({2, 3}, "outside")});
    EXPECT_EQ(transcript.polished().size(), 1u);
    EXPECT_EQ(transcript.plainText(), "a\n\nБи.\n\nc");
    EXPECT_EQ(transcriptOf({}).plainText(), "");
}

TEST(Transcript, SpeakerLayerRebuildsParagraphsAndPrunesPolishedText) {
    // Ten words half a second apart: one paragraph (0, 9) before diarization.
    auto transcript = transcriptOf({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
    ASSERT_EQ(rangesOf(transcript.paragraphs()), (std::vector<WordRange>{{0, 9}}));
    transcript.setPolished({polished({0, 9}, "all"), polished({5, 9}, "tail")});
    transcript.setGlossary({{{1, 1}, "g", "r", 1}});
    transcript.setSpeakerNames({{"A", "Оля"}});

    LogCapture capture;
    // The span (4, 20) reaches past the ten words and overlaps (0, 4), and it is dropped.
    transcript.applySpeakerLayer({{{0, 4}, "A"}, {{5, 9}, "B"}, {{4, 20}, "C"}});
    EXPECT_EQ(transcript.speakers(), (std::vector<SpeakerSpan>{{{0, 4}, "A"}, {{5, 9}, "B"}}));
    EXPECT_EQ(rangesOf(transcript.paragraphs()), (std::vector<WordRange>{{0, 4}, {5, 9}}));
    // "all" over (0, 9) no longer matches a paragraph and is dropped, which the log line reports
    // as one discarded piece; "tail" matches (5, 9). The glossary and speaker names are untouched.
    ASSERT_EQ(transcript.polished().size(), 1u);
    EXPECT_EQ(transcript.polished()[0].text, "tail");
    EXPECT_EQ(transcript.glossary().size(), 1u);
    EXPECT_EQ(transcript.speakerNames().size(), 1u);
    EXPECT_EQ(
        capture.messages(),
        (std::vector<std::string>{"Транскрипт: разбивка изменилась после диаризации, 1 причёсанных кусков отброшено"}));

    // Nothing dropped, nothing logged.
    LogCapture quiet;
    // The same layout drops no polished span, so nothing is logged.
    transcript.applySpeakerLayer({{{0, 4}, "A"}, {{5, 9}, "B"}});
    EXPECT_TRUE(quiet.messages().empty());
}
