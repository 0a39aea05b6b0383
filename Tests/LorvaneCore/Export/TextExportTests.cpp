/*
 * Tests the Markdown, plain-text and JSON exporters on one five-paragraph transcript.
 * fiveParagraphs builds that transcript, flatSummary and structuredSummary supply the two summary
 * forms, and allOff clears every section flag so a test can turn on just the parts it checks. The
 * Markdown cases cover the header in Russian and English, which summary is chosen, readable text
 * standing in for paragraphs, and speaker headings. Plain text is checked for its time and speaker
 * prefixes. JSON must equal the transcript's own pretty encoding and must throw on a NaN duration.
 */
#include "LorvaneCore/Export/ExportOptions.h"
#include "LorvaneCore/Export/JsonExport.h"
#include "LorvaneCore/Export/MarkdownExport.h"
#include "LorvaneCore/Export/PlainTextExport.h"
#include "LorvaneCore/Summary/SummaryRenderer.h"
#include "LorvaneCore/Transcript/Transcript.h"
#include "Platform/JSON/JsonStyle.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;
namespace exporter = lorvane::TranscriptExporter;

namespace {

const platform::Date FIRST_OF_MARCH = platform::dateFromUnixSeconds(1740821400);  // 2025-03-01 09:30 UTC

// Five paragraphs of two words; speakers A, A, none, A, B ("A" is named Анна);
// the second paragraph has a polished wording. 3723 s long, recognised in 100 s.
Transcript fiveParagraphs() {
    const std::vector<std::string> texts = {"Добрый", "день.", "Начнём",   "с",     "бюджета",
                                            "сразу.", "Да,",   "давайте.", "Hello", "there."};
    std::vector<TranscriptWord> words;
    for (size_t i = 0; i < texts.size(); ++i)
        words.push_back({texts[i], 65.0 * static_cast<double>(i / 2), 65.0 * static_cast<double>(i / 2) + 1, 0.9f});
    std::vector<ParagraphSpan> paragraphs;
    // Each WordRange gives a first and a last word, both included, so this makes ranges (0, 1)
    // through (8, 9).
    for (int64_t first = 0; first < 10; first += 2) paragraphs.push_back({WordRange(first, first + 1)});
    // The 3723 s length shows as 1:02:03. With 100 s of recognition the header reports ×37, since
    // 3723 / 100 = 37.23.
    Transcript transcript("встреча.m4a", 3723, TranscriptionLanguage::russian, FIRST_OF_MARCH, 120, 100, words,
                          {{WordRange(0, 3), "A"}, {WordRange(6, 7), "A"}, {WordRange(8, 9), "B"}}, paragraphs);
    // This polished text for words 2–3 replaces "Начнём с" in both the Markdown and the plain-text
    // output.
    transcript.setPolished({{WordRange(2, 3), "Начнём с главного.", "m", 1, FIRST_OF_MARCH}});
    transcript.setSpeakerNames({{"A", "Анна"}});
    return transcript;
}

TranscriptSummary flatSummary() { return {"Коротко о встрече.", {"Бюджет", "Сроки"}, {}, {"Кто платит?"}}; }

StructuredSummary structuredSummary() {
    StructuredSummary summary;
    summary.templateTitle = "Дайджест";
    summary.title = "Планёрка";
    summary.sections = {{"Решения", {{"Утвердить", std::nullopt, std::nullopt, std::nullopt}}, std::nullopt, {}, 3.0}};
    summary.quotes = {{"Добрый день.", WordRange(0, 1), 0, "Анна", std::nullopt}};
    return summary;
}

ExportOptions allOff() {
    ExportOptions options;
    options.includeTimecodes = options.includeSpeakers = options.includeHeader = options.includeSummary =
        options.includeTranscript = false;
    return options;
}

}  // namespace

// The paragraph with no speaker and the later A paragraph both stay under the single **Анна**
// heading. Only B opens a new one, and the speaker count is 2.
TEST(MarkdownExport, FullRussianDocument) {
    Transcript transcript = fiveParagraphs();
    transcript.setSummary(flatSummary());
    const std::string expected =
        "# встреча.m4a\n"
        "\n"
        "**Длительность:** 1:02:03  \n"
        "**Обработано:** 1 марта 2025  \n"
        "**Скорость распознавания:** ×37 от реального времени  \n"
        "**Говорящих:** 2\n"
        "\n"
        "---\n"
        "\n"
        "## Кратко\n"
        "\n"
        "Коротко о встрече.\n"
        "\n"
        "**Тезисы**\n"
        "\n"
        "- Бюджет\n"
        "- Сроки\n"
        "\n"
        "**Открытые вопросы**\n"
        "\n"
        "- Кто платит?\n"
        "\n"
        "_Составлено языковой моделью по расшифровке ниже._\n"
        "\n"
        "---\n"
        "\n"
        "## Расшифровка\n"
        "\n"
        "**Анна**\n"
        "`0:00` Добрый день.\n"
        "\n"
        "`1:05` Начнём с главного.\n"
        "\n"
        "`2:10` бюджета сразу.\n"
        "\n"
        "`3:15` Да, давайте.\n"
        "\n"
        "**B**\n"
        "`4:20` Hello there.\n";
    EXPECT_EQ(exporter::markdown(transcript, ExportOptions()), expected);
}

// With the English interface the labels and the date change, and options.title replaces the file
// name in the heading.
TEST(MarkdownExport, EnglishHeaderAndTitleOption) {
    ExportOptions options;
    options.language = InterfaceLanguage::english;
    options.title = "Weekly";
    options.includeSummary = options.includeTranscript = false;
    EXPECT_EQ(exporter::markdown(fiveParagraphs(), options),
              "# Weekly\n\n**Length:** 1:02:03  \n**Processed:** March 1, 2025  \n"
              "**Recognition speed:** ×37 of real time  \n**Speakers:** 2\n\n---\n");

    // Without a recognition time or a second speaker those items are left out.
    Transcript single("a.wav", 10, TranscriptionLanguage::automatic, FIRST_OF_MARCH, 0, 0, {{"x", 0, 1, 1.0f}},
                      {{WordRange(0, 0), "A"}});
    EXPECT_EQ(exporter::markdown(single, options),
              "# Weekly\n\n**Length:** 0:10  \n**Processed:** March 1, 2025\n\n---\n");
}

TEST(MarkdownExport, FlagsOffAndSummaryChoice) {
    Transcript transcript = fiveParagraphs();
    // With every flag off, Markdown still returns a lone newline. Turning the summary on changes
    // nothing while the transcript has no summary.
    EXPECT_EQ(exporter::markdown(transcript, allOff()), "\n");

    ExportOptions summaryOnly = allOff();
    summaryOnly.includeSummary = true;
    EXPECT_EQ(exporter::markdown(transcript, summaryOnly), "\n");  // no summary of either kind

    // A structured summary wins over the flat one; an empty one falls back to it.
    transcript.setSummary(flatSummary());
    transcript.setStructuredSummary(structuredSummary());
    // The expected text is SummaryRenderer's Markdown for the structured summary (with `false` and
    // Russian) plus a final newline.
    EXPECT_EQ(exporter::markdown(transcript, summaryOnly),
              SummaryRenderer::markdown(structuredSummary(), false, InterfaceLanguage::russian) + "\n");
    ExportOptions withText = summaryOnly;
    withText.includeTranscript = true;
    withText.language = InterfaceLanguage::english;
    const std::string text = exporter::markdown(transcript, withText);
    // Timecodes and speakers are still off, so the English transcript section starts straight with
    // the paragraph text.
    EXPECT_NE(text.find("against the recording._\n\n---\n\n## Transcript\n\nДобрый день.\n\n"), std::string::npos)
        << text;

    // With title, sections and quotes all cleared the structured summary counts as empty, so the
    // flat "## Кратко" section comes back.
    StructuredSummary empty = structuredSummary();
    empty.title.clear();
    empty.sections.clear();
    empty.quotes.clear();
    transcript.setStructuredSummary(empty);
    EXPECT_TRUE(exporter::markdown(transcript, summaryOnly).starts_with("## Кратко\n\nКоротко о встрече.\n"));
}

TEST(MarkdownExport, ReadableTextReplacesTheParagraphsOnlyWhenAsked) {
    Transcript transcript = fiveParagraphs();
    ExportOptions options = allOff();
    options.includeTranscript = true;
    options.preferReadable = true;
    // With no readable version set, preferReadable falls back to the paragraphs.
    EXPECT_EQ(exporter::markdown(transcript, options),
              "Добрый день.\n\nНачнём с главного.\n\nбюджета сразу.\n\nДа, давайте.\n\nHello there.\n");

    transcript.setReadable(ReadableVersion{"\nЧитаемый текст.\n", "m", 1, FIRST_OF_MARCH, 0});
    // The newlines around the readable text are trimmed, and even an empty readable text replaces
    // the paragraphs, which leaves just "\n".
    EXPECT_EQ(exporter::markdown(transcript, options), "Читаемый текст.\n");
    transcript.setReadable(ReadableVersion{"", "m", 1, FIRST_OF_MARCH, 0});
    EXPECT_EQ(exporter::markdown(transcript, options), "\n");
    options.preferReadable = false;
    EXPECT_TRUE(exporter::markdown(transcript, options).starts_with("Добрый день.\n"));
}

TEST(PlainTextExport, PrefixesTimeAndSpeakerChanges) {
    const Transcript transcript = fiveParagraphs();
    // A speaker prefix appears only on a change from the last named speaker. The paragraph with no
    // speaker gets none, and the A paragraph after it gets none either, since A was the last named
    // speaker.
    EXPECT_EQ(exporter::plainText(transcript, ExportOptions()),
              "[0:00] Анна: Добрый день.\n\n[1:05] Начнём с главного.\n\n[2:10] бюджета сразу.\n\n"
              "[3:15] Да, давайте.\n\n[4:20] B: Hello there.\n");
    ExportOptions off = allOff();
    off.includeHeader = off.includeSummary = true;  // ignored by plain text
    EXPECT_EQ(exporter::plainText(transcript, off),
              "Добрый день.\n\nНачнём с главного.\n\nбюджета сразу.\n\nДа, давайте.\n\nHello there.\n");

    Transcript second("a.wav", 70, TranscriptionLanguage::automatic, FIRST_OF_MARCH, 0, 0, {{"Привет", 65, 66, 1.0f}},
                      {{WordRange(0, 0), "A"}});
    // A word at 65 s prints as [1:05], and a lone speaker still gets its "A:" prefix in plain
    // text.
    EXPECT_EQ(exporter::plainText(second, ExportOptions()), "[1:05] A: Привет\n");
}

TEST(JsonExport, IsTheTranscriptsOwnJSONInTheFileStyle) {
    Transcript transcript = fiveParagraphs();
    transcript.setSpeakerNames({{"A", "Анна/Ко"}});
    const std::string text = exporter::json(transcript);
    // The export must match platform::json::encodePretty of toJSON exactly. It has no final
    // newline, and "createdAt" comes before "durationSeconds".
    EXPECT_EQ(text, platform::json::encodePretty(transcript.toJSON()));
    EXPECT_NE(text.find("\"Анна/Ко\""), std::string::npos);
    EXPECT_NE(text.find("\"2025-03-01T09:30:00Z\""), std::string::npos);
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_LT(text.find("\"createdAt\""), text.find("\"durationSeconds\""));

    Transcript broken("a.wav", std::numeric_limits<double>::quiet_NaN(), TranscriptionLanguage::automatic,
                      FIRST_OF_MARCH, 0, 0, {{"x", 0, 1, 1.0f}});
    // A NaN duration cannot be encoded, and exporter::json lets the EncodingError through.
    EXPECT_THROW(exporter::json(broken), platform::json::EncodingError);
}
