/*
 * Checks the exact console text built from a transcript, a polishing report and a structured
 * summary. A local helper builds transcripts of a chosen length, recognition time, word count,
 * paragraph count and speaker count. Each test compares the formatter's output with the expected
 * Russian strings, case by case.
 */
#include "Lorvane/Program/Console/ConsoleReport.h"
#include "LorvaneCore/Polishing/PolishingReport.h"
#include "LorvaneCore/Transcript/StructuredSummary.h"
#include "LorvaneCore/Transcript/Transcript.h"
#include "Transcript/TranscriptFixtures.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// `wordCount` words in `paragraphs` equal paragraphs, the first `speakers`
// paragraphs each with a speaker of its own.
Transcript transcriptWith(double duration, double recognition, int wordCount, int paragraphs, int speakers) {
    std::vector<TranscriptWord> words;
    // Word `index` runs from `index` to `index + 0.5` seconds, and all words share one text.
    for (int index = 0; index < wordCount; ++index) words.push_back(testing::word("слово", index, index + 0.5));
    std::vector<ParagraphSpan> spans;
    std::vector<SpeakerSpan> speakerSpans;
    // Integer division, so `paragraphs` must not be zero. The last paragraph takes the remainder:
    // 10 words in 3 paragraphs split as 3, 3 and 4.
    const int perParagraph = wordCount / paragraphs;
    for (int paragraph = 0; paragraph < paragraphs; ++paragraph) {
        const int first = paragraph * perParagraph;
        const int last = paragraph == paragraphs - 1 ? wordCount - 1 : first + perParagraph - 1;
        spans.push_back(ParagraphSpan{WordRange(first, last)});
        // Only the first `speakers` paragraphs get a speaker span, with ids S0, S1 and so on.
        // Later paragraphs have none.
        if (paragraph < speakers)
            speakerSpans.push_back(SpeakerSpan{WordRange(first, last), "S" + std::to_string(paragraph)});
    }
    return Transcript("a.m4a", duration, TranscriptionLanguage::russian, platform::dateFromUnixSeconds(0), 1,
                      recognition, std::move(words), std::move(speakerSpans), std::move(spans));
}

TEST(ConsoleReport, ResultLineNamesSpeakersAndSpeedOnlyWhenTheyMeanSomething) {
    struct Case {
        double duration;
        double recognition;
        int speakers;
        std::string line;
    };
    // The speaker count is shown only from 2 upward. The speed shows only when both the
    // recognition time and the duration are nonzero. 65 / 1.75 ≈ 37.1 and 3725 / 100 = 37.25 both
    // print ×37, and 3725 seconds prints as 1:02:05.
    const Case cases[] = {
        {65, 0, 0, "Готово: 1:05 звука, 120 слов, 4 абзацев"},
        {65, 0, 1, "Готово: 1:05 звука, 120 слов, 4 абзацев"},
        {65, 0, 2, "Готово: 1:05 звука, 120 слов, 4 абзацев, 2 говорящих"},
        {65, 1.75, 3, "Готово: 1:05 звука, 120 слов, 4 абзацев, 3 говорящих, ×37 от реального времени"},
        {0, 1.75, 0, "Готово: 0:00 звука, 120 слов, 4 абзацев"},
        {3725, 100, 0, "Готово: 1:02:05 звука, 120 слов, 4 абзацев, ×37 от реального времени"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(consoleResultLine(transcriptWith(test.duration, test.recognition, 120, 4, test.speakers)), test.line);
    }
}

TEST(ConsoleReport, PolishingLineHasItsThreeForms) {
    struct Case {
        PolishingReport report;
        std::string line;
    };
    // With no rejected segments, the rejected clause is left out. Unparsed chunks add a
    // parenthetical that counts them among the rejected.
    const Case cases[] = {
        {{.chunksTotal = 1, .segmentsTotal = 12, .segmentsPolished = 12}, "Причёсывание: 12 из 12 абзацев причёсано"},
        {{.chunksTotal = 1, .segmentsTotal = 12, .segmentsPolished = 9, .segmentsRejected = 3},
         "Причёсывание: 9 из 12 абзацев причёсано, 3 оставлено исходными"},
        {{.chunksTotal = 3, .chunksUnparsed = 1, .segmentsTotal = 50, .segmentsPolished = 28, .segmentsRejected = 22},
         "Причёсывание: 28 из 50 абзацев причёсано, 22 оставлено исходными (из них 1 кусков не разобрались по "
         "маркерам)"},
    };
    for (const auto& test : cases) EXPECT_EQ(consolePolishingLine(test.report), test.line);
}

TEST(ConsoleReport, SummaryPrintsSectionsWithItemsAndTheCheckedQuotes) {
    StructuredSummary summary;
    summary.templateTitle = "Встреча";
    summary.model = "deepseek-chat";
    summary.overview = "Обсудили бюджет.\nИ сроки.";
    StructuredSummary::Section decisions{.title = "Решения"};
    // An empty assignee and a missing assignee both print the item without brackets.
    decisions.items = {{.text = "Поднять бюджет", .assignee = "Анна"},
                       {.text = "Сдвинуть срок", .assignee = ""},
                       {.text = "Позвать юриста"}};
    StructuredSummary::Section onlyBody{.title = "Контекст"};
    onlyBody.body = {StructuredSummary::Block::makeParagraph("текст")};
    // In the expected output, "Контекст" (body only) and "Пусто" (empty) print nothing, so only
    // sections with items are listed.
    summary.sections = {decisions, onlyBody, StructuredSummary::Section{.title = "Пусто"}};
    // Quotes print their `text`, not `polished`. The speaker is shown only when set, and start
    // times round down: 75 gives 1:15 and 3.4 gives 0:03.
    summary.quotes = {{.text = "Бюджет вырастет",
                       .wordRange = WordRange(10, 11),
                       .startSeconds = 75,
                       .speaker = "Анна",
                       .polished = "Бюджет вырастет."},
                      {.text = "Посмотрим", .wordRange = WordRange(1, 1), .startSeconds = 3.4}};
    EXPECT_EQ(consoleSummaryLines(summary), (std::vector<std::string>{
                                                "",
                                                "Конспект «Встреча» (deepseek-chat):",
                                                "Обсудили бюджет.\nИ сроки.",
                                                "",
                                                "Решения:",
                                                "  — Поднять бюджет [Анна]",
                                                "  — Сдвинуть срок",
                                                "  — Позвать юриста",
                                                "",
                                                "Цитаты, сверенные с записью (2):",
                                                "  [Анна, 1:15] «Бюджет вырастет»",
                                                "  [0:03] «Посмотрим»",
                                            }));

    // With no quotes and no sections, the section lines disappear and one line saying no quote was
    // found replaces the quote block.
    summary.quotes.clear();
    summary.sections.clear();
    EXPECT_EQ(consoleSummaryLines(summary),
              (std::vector<std::string>{"", "Конспект «Встреча» (deepseek-chat):", "Обсудили бюджет.\nИ сроки.", "",
                                        "Цитат нет: ни одна не нашлась в словах записи."}));
}

}  // namespace
}  // namespace lorvane
