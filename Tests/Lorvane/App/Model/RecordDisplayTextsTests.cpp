/*
 * Tests the text helpers behind record rows and menus. displayTitle and displaySnippet cut a
 * record's summary into a short title and an optional remainder, and fall back to the file name
 * when there is no summary text. dateText writes the creation time relative to a given now in the
 * local time zone. originTitle and menuTitle give labels in Russian and English, and
 * menuExportFormats is the short list the menu offers.
 */
#include "Lorvane/App/Model/ExportMenuTitles.h"
#include "Lorvane/App/Model/RecordDisplayTexts.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "Support/TestEnvironment.h"
#include "Transcript/TranscriptFixtures.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::makeTranscript;
using testing::word;

// A record of "запись.m4a" with the summaries given.
TranscriptRecord displayRecordWith(std::optional<StructuredSummary> structured, std::optional<std::string> flatOverview) {
    // The flat summary is set only when text is given, as an overview with three empty lists,
    // while the structured one is always passed on, empty or not.
    Transcript transcript = makeTranscript({word("Слово", 0, 1)});
    transcript.setStructuredSummary(std::move(structured));
    if (flatOverview) transcript.setSummary(TranscriptSummary{*flatOverview, {}, {}, {}});
    return TranscriptRecord(platform::UUID::random(), std::move(transcript), std::nullopt, RecordOrigin::local);
}

StructuredSummary structured(std::string title, std::string overview) {
    StructuredSummary summary;
    summary.title = std::move(title);
    summary.overview = std::move(overview);
    return summary;
}

// Titles keep at most six words. For example, Plan for the launch of the is cut at six words, then
// the trailing the and of are dropped before the ellipsis, but the title never falls below two
// words, so Notes on survives. A first sentence over 88 characters is cut to 88 plus an ellipsis,
// even at two words. The text after the first terminator becomes the snippet, so three dots give
// an empty title and a two-dot snippet.
TEST(RecordDisplayTexts, TitleAndSnippetSplitTheSummary) {
    const std::string ninetyFour(94, 'x');
    const struct {
        const char* label;
        TranscriptRecord record;
        std::string title;
        std::optional<std::string> snippet;
    } cases[] = {
        {"overview of two sentences", displayRecordWith(structured("", "Обсудили бюджет. Решили сократить расходы."), {}),
         "Обсудили бюджет", "Решили сократить расходы."},
        {"nine-word title ending on a function word",
         displayRecordWith(structured("Итоги встречи по новому проекту с командой и подрядчиками", ""), {}),
         "Итоги встречи по новому проекту…", std::nullopt},
        {"English function words", displayRecordWith(structured("Plan for the launch of the new product", ""), {}),
         "Plan for the launch…", std::nullopt},
        {"two words always stay", displayRecordWith(structured("Notes on and or but in the case", ""), {}), "Notes on…",
         std::nullopt},
        {"a function word with punctuation counts as a word",
         displayRecordWith(structured("Один два три четыре пять и, шесть", ""), {}), "Один два три четыре пять и,…",
         std::nullopt},
        {"six words stay as written", displayRecordWith(structured("  Один  два три\tчетыре пять шесть ", ""), {}),
         "Один  два три\tчетыре пять шесть", std::nullopt},
        {"exclamation stays, no snippet", displayRecordWith({}, "Готово!"), "Готово!", std::nullopt},
        {"no terminator: six words, no snippet", displayRecordWith({}, "один два три четыре пять шесть семь восемь"),
         "один два три четыре пять шесть…", std::nullopt},
        {"ellipsis is no terminator", displayRecordWith({}, "Итак… продолжение"), "Итак… продолжение", std::nullopt},
        {"long first sentence is cut before the word limit", displayRecordWith({}, ninetyFour + " конец. Дальше."),
         std::string(88, 'x').append("…"), "Дальше."},
        {"only terminators", displayRecordWith({}, "..."), "", ".."},
        {"structured title and overview empty: file name, even beside a flat summary",
         displayRecordWith(structured("", ""), "Плоский конспект. Ещё."), "встреча.m4a", std::nullopt},
        {"flat summary", displayRecordWith({}, "Плоский конспект.\n\nЕщё одна мысль."), "Плоский конспект", "Ещё одна мысль."},
        {"emoji and combining marks", displayRecordWith({}, "Йо́ 👍🏽! Конец"), "Йо́ 👍🏽!", "Конец"},
        {"no summary at all", displayRecordWith({}, {}), "встреча.m4a", std::nullopt},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(displayTitle(entry.record), entry.title) << entry.label;
        EXPECT_EQ(displaySnippet(entry.record), entry.snippet) << entry.label;
    }
}

TEST(RecordDisplayTexts, DateLineFollowsTheLocalCalendarAndTheLanguage) {
    // Tokyo is nine hours ahead: the UTC day of these instants is not theirs.
    testing::ScopedEnvironment zone("TZ", "Asia/Tokyo");
    const platform::Date now = *platform::parseISO8601("2026-03-10T10:00:00+09:00");
    // Rebuilds the fixture transcript with the given creation instant, keeping its file name and
    // words.
    const auto recordAt = [](const char* date) {
        Transcript transcript = makeTranscript({word("Слово", 0, 1)});
        return TranscriptRecord(platform::UUID::random(),
                                Transcript(transcript.sourceFileName(), 1, TranscriptionLanguage::russian,
                                           *platform::parseISO8601(date), 0, 0, transcript.words()),
                                std::nullopt, RecordOrigin::local);
    };
    // now is 10 March, 10:00 in Tokyo. Midnight that day is still 9 March in UTC yet reads Today,
    // and 00:30 on 1 January shows no year although its UTC date falls in 2025, so both the day
    // and the year come from local time. Older dates in the same year drop the time.
    const struct {
        const char* created;
        const char* russian;
        const char* english;
    } cases[] = {
        {"2026-03-10T09:05:00+09:00", "Сегодня, 09:05", "Today, 09:05"},
        {"2026-03-10T00:00:00+09:00", "Сегодня, 00:00", "Today, 00:00"},
        {"2026-03-09T23:59:00+09:00", "Вчера, 23:59", "Yesterday, 23:59"},
        {"2026-03-05T12:00:00+09:00", "5 марта", "March 5"},
        {"2026-01-01T00:30:00+09:00", "1 января", "January 1"},
        // ICU writes a narrow no-break space before the Russian year mark.
        {"2025-12-31T23:00:00+09:00", "31 декабря 2025\u202Fг.", "December 31, 2025"},
    };
    for (const auto& entry : cases) {
        const TranscriptRecord record = recordAt(entry.created);
        EXPECT_EQ(dateText(record, InterfaceLanguage::russian, now), entry.russian) << entry.created;
        EXPECT_EQ(dateText(record, InterfaceLanguage::english, now), entry.english) << entry.created;
    }
}

TEST(RecordDisplayTexts, OriginLabelsAndMenuTitlesInBothLanguages) {
    const auto ru = InterfaceLanguage::russian;
    const auto en = InterfaceLanguage::english;
    EXPECT_EQ(originTitle(RecordOrigin::local, ru), "Файл");
    EXPECT_EQ(originTitle(RecordOrigin::local, en), "File");
    // Telegram is a name and reads the same in both languages.
    EXPECT_EQ(originTitle(RecordOrigin::telegram, ru), "Telegram");
    EXPECT_EQ(originTitle(RecordOrigin::telegram, en), "Telegram");
    EXPECT_EQ(originTitle(RecordOrigin::link, ru), "Ссылка");
    EXPECT_EQ(originTitle(RecordOrigin::link, en), "Link");

    const struct {
        ExportFormat format;
        const char* russian;
        const char* english;
    } titles[] = {
        {ExportFormat::markdown, "Markdown (.md)", "Markdown (.md)"},
        {ExportFormat::plainText, "Текст (.txt)", "Plain text (.txt)"},
        {ExportFormat::html, "Веб-страница (.html)", "Web page (.html)"},
        {ExportFormat::pdf, "PDF (.pdf)", "PDF (.pdf)"},
        {ExportFormat::docx, "Документ Word (.docx)", "Word document (.docx)"},
        {ExportFormat::srt, "Субтитры SRT (.srt)", "SRT subtitles (.srt)"},
        {ExportFormat::vtt, "Субтитры WebVTT (.vtt)", "WebVTT subtitles (.vtt)"},
        {ExportFormat::json, "JSON (.json)", "JSON (.json)"},
    };
    // The test stops when allExportFormats and this table differ in size, so a format without
    // titles here cannot pass unnoticed.
    ASSERT_EQ(std::size(titles), allExportFormats.size());
    for (const auto& entry : titles) {
        EXPECT_EQ(menuTitle(entry.format, ru), entry.russian);
        EXPECT_EQ(menuTitle(entry.format, en), entry.english);
    }
    // The export menu offers only Markdown, HTML and PDF, in that order.
    EXPECT_EQ(std::vector<ExportFormat>(menuExportFormats.begin(), menuExportFormats.end()),
              (std::vector<ExportFormat>{ExportFormat::markdown, ExportFormat::html, ExportFormat::pdf}));
}

}  // namespace
}  // namespace lorvane
