/*
 * Checks the subtitle exporter by calling TranscriptExporter::subtitles in two setups. The SRT
 * setup writes comma milliseconds and numbered cues, and keeps the text as spoken. The WebVTT
 * setup writes dot milliseconds and a header, and escapes the text. Whole-output tests pin the
 * exact format. The cue-splitting tests pass each output through cueTexts, which keeps only the
 * text line of each cue, so they check where cues break and what each cue says. The cases cover
 * the cue length of a very short word, breaks at pauses, duration, length, sentence ends and
 * speaker changes, and text that the output must leave out.
 */
#include "Export/ExportFixtures.h"
#include "LorvaneCore/Export/SubtitleExport.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace lorvane;
using namespace lorvane::testing;

namespace {

// Judging by the expected outputs, ',' goes before the milliseconds, std::nullopt means no header,
// `true` goes with numbered cues, and asSpoken leaves `&` and `<` as they are.
std::string srt(const Transcript& transcript) {
    return TranscriptExporter::subtitles(transcript, ",", std::nullopt, true, TranscriptExporter::CueText::asSpoken);
}
// Here '.' goes before the milliseconds, "WEBVTT\n" is written first, `false` drops the cue
// numbers, and the cue text is escaped.
std::string vtt(const Transcript& transcript) {
    return TranscriptExporter::subtitles(transcript, ".", "WEBVTT\n", false,
                                         TranscriptExporter::CueText::webVTTEscaped);
}

// The text lines of the cues (the last line of each SRT block).
std::vector<std::string> cueTexts(const std::string& subtitles) {
    // Walks the text one line at a time and keeps a line only when an empty line follows it. For
    // "1\n00:00:00,000 --> ...\ntext\n\n" only "text" is kept. In WebVTT the header is followed by
    // a blank line, so "WEBVTT" comes back as the first entry.
    std::vector<std::string> texts;
    std::size_t position = 0;
    std::string previous;
    while (position < subtitles.size()) {
        std::size_t end = subtitles.find('\n', position);
        if (end == std::string::npos) end = subtitles.size();
        const std::string line = subtitles.substr(position, end - position);
        if (line.empty() && !previous.empty()) texts.push_back(previous);
        previous = line;
        // The loop ends once position reaches the size, so a final "\n" never yields an empty
        // line, and the last cue text is left for the check after the loop.
        position = end + 1;
    }
    if (!previous.empty()) texts.push_back(previous);
    return texts;
}

}  // namespace

// The first cue keeps `&`, `<` and `>` in SRT but shows them as entities in WebVTT. Both cues
// carry a speaker prefix, while the single-speaker case below gets none.
TEST(SubtitleExport, WritesNumberedSrtAndHeadedVttWithSpeakerPrefixes) {
    const Transcript transcript = twoSpeakerTranscript();
    EXPECT_EQ(srt(transcript),
              "1\n00:00:00,000 --> 00:00:02,400\nАнна & Ко: Привет, коллеги. Начнём с <бюджета>.\n"
              "\n"
              "2\n00:00:04,000 --> 00:00:05,300\nB: Да, давайте кубер.\n");
    EXPECT_EQ(vtt(transcript),
              "WEBVTT\n"
              "\n"
              "00:00:00.000 --> 00:00:02.400\nАнна &amp; Ко: Привет, коллеги. Начнём с &lt;бюджета&gt;.\n"
              "\n"
              "00:00:04.000 --> 00:00:05.300\nB: Да, давайте кубер.\n");
}

TEST(SubtitleExport, WebVttCueTextCarriesNoMarkup) {
    // A player would read the tags and the bare ampersand as markup and drop the
    // words between them; SRT keeps the text as spoken.
    const Transcript transcript =
        makeTranscript({word("fix", 0, 0.2), word("the", 0.2, 0.4), word("<script>alert(1)</script>", 0.4, 0.8),
                        word("docs:", 0.8, 1.0), word("a", 1.0, 1.1), word("<", 1.1, 1.2), word("b", 1.2, 1.3),
                        word("&", 1.3, 1.4), word("c", 1.4, 1.5), word("-->", 1.5, 1.6)});
    // Even the `>` of `-->` becomes an entity. The leading "WEBVTT" entry comes from cueTexts,
    // which reads the header as the last line of a block.
    EXPECT_EQ(cueTexts(vtt(transcript)),
              (std::vector<std::string>{
                  "WEBVTT", "fix the &lt;script&gt;alert(1)&lt;/script&gt; docs: a &lt; b &amp; c --&gt;"}));
    EXPECT_EQ(cueTexts(srt(transcript)),
              std::vector<std::string>{"fix the <script>alert(1)</script> docs: a < b & c -->"});
}

TEST(SubtitleExport, EmptyTranscriptAndShortCues) {
    const Transcript empty = makeTranscript({});
    // An empty transcript yields no SRT text at all, while WebVTT still writes its header line.
    EXPECT_EQ(srt(empty), "");
    EXPECT_EQ(vtt(empty), "WEBVTT\n");
    // A 0.1 s cue lasts 0.4 s; one speaker gives no prefix.
    EXPECT_EQ(srt(makeTranscript({word("Да.", 1.0, 1.1)}, {SpeakerSpan{WordRange(0, 0), "A"}})),
              "1\n00:00:01,000 --> 00:00:01,400\nДа.\n");
}

// Each row names its rule and lists one string per expected cue. In the last row the spans apply
// in order, so B's (2, 2) takes word 2 from A. The (1, 9) and (-1, 1) spans fall outside the three
// words and are dropped whole, so word 1 stays with A. The result is "A: a b" then "B: c".
TEST(SubtitleExport, BreaksCuesAtPausesDurationLengthSentencesAndSpeakers) {
    const struct {
        const char* name;
        std::vector<TranscriptWord> words;
        std::vector<SpeakerSpan> speakers;
        std::vector<std::string> expected;
    } cases[] = {
        {"pause of 0.8 s splits", {word("a", 0, 1.0), word("b", 1.8, 2.0)}, {}, {"a", "b"}},
        {"pause of 0.79 s does not", {word("a", 0, 1.0), word("b", 1.79, 2.0)}, {}, {"a b"}},
        {"6.0 s stays", {word("a", 0, 3.0), word("b", 3.0, 6.0)}, {}, {"a b"}},
        {"6.01 s splits", {word("a", 0, 3.0), word("b", 3.0, 6.01)}, {}, {"a", "b"}},
        {"sentence end after 32 characters closes the cue",
         {word("Это", 0, 0.3), word("первое", 0.3, 0.6), word("длинное", 0.6, 0.9), word("предложение.", 0.9, 1.2),
          word("Дальше", 1.2, 1.5)},
         {},
         {"Это первое длинное предложение.", "Дальше"}},
        {"sentence end after 4 characters does not", {word("Да.", 0, 0.3), word("Нет", 0.3, 0.6)}, {}, {"Да. Нет"}},
        {"ellipsis ends a sentence too",
         {word("Это", 0, 0.3), word("первое", 0.3, 0.6), word("длинное", 0.6, 0.9), word("предложение…", 0.9, 1.2),
          word("Дальше", 1.2, 1.5)},
         {},
         {"Это первое длинное предложение…", "Дальше"}},
        {"speaker change splits inside a paragraph",
         {word("a", 0, 0.2), word("b", 0.2, 0.4), word("c", 0.4, 0.6)},
         {SpeakerSpan{WordRange(0, 0), "A"}, SpeakerSpan{WordRange(1, 2), "B"}},
         {"A: a", "B: b c"}},
        {"later span overwrites, invalid spans ignored",
         {word("a", 0, 0.2), word("b", 0.2, 0.4), word("c", 0.4, 0.6)},
         {SpeakerSpan{WordRange(0, 2), "A"}, SpeakerSpan{WordRange(2, 2), "B"}, SpeakerSpan{WordRange(1, 9), "C"},
          SpeakerSpan{WordRange(-1, 1), "C"}},
         {"A: a b", "B: c"}},
    };
    for (const auto& c : cases) {
        // Streaming the row name makes a failing row report which rule it broke.
        EXPECT_EQ(cueTexts(srt(makeTranscript(c.words, c.speakers))), c.expected) << c.name;
    }
}

TEST(SubtitleExport, LengthCountsUserPerceivedCharacters) {
    // 83 characters fit; the 85th would not. Combining accents and Cyrillic count
    // one character per cluster, not per byte.
    const std::string accented = "е\u0301";  // е + combining acute: one character
    std::vector<TranscriptWord> words;
    double time = 0;
    for (int index = 0; index < 42; ++index, time += 0.1) words.push_back(word(accented, time, time + 0.1));
    // 41 words of (1 + 1) = 82, plus 1 for word 42 = 83 ≤ 84: one cue.
    EXPECT_EQ(cueTexts(srt(makeTranscript(words))).size(), 1u);
    words.push_back(word("ыы", time, time + 0.1));  // 84 + 2 = 86 > 84: new cue
    const auto texts = cueTexts(srt(makeTranscript(words)));
    // ASSERT ends the test before texts[1] is read if only one cue came out.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "ыы");
}

TEST(SubtitleExport, UsesRecognisedWordsOnly) {
    const std::string text = srt(twoSpeakerTranscript());
    // Neither string may appear anywhere in the SRT output, since the cues are built from the
    // recognised words.
    EXPECT_EQ(text.find("Kubernetes"), std::string::npos);
    EXPECT_EQ(text.find("Привет, коллеги!"), std::string::npos);
}
