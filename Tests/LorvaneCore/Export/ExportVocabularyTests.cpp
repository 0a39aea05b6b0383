/*
 * Pins the export vocabulary. For each format it fixes the exact raw value, file extension and
 * display name, along with the order of allExportFormats. It also covers ExportScope's bit-set
 * operations and bare-integer JSON form, the ExportOptions defaults and ExportError texts, and the
 * localized date the HTML header shows. The date test sets TZ and calls tzset so the C library
 * reads the new zone before formatting.
 */
#include "LorvaneCore/Export/ExportError.h"
#include "LorvaneCore/Export/ExportFormat.h"
#include "LorvaneCore/Export/ExportOptions.h"
#include "LorvaneCore/Export/ExportScope.h"
#include "LorvaneCore/Export/HtmlDate.h"
#include "Platform/JSON/DecodingError.h"
#include "Support/TestEnvironment.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;

TEST(ExportFormat, RawValuesAreExactAndEveryFormatRoundTrips) {
    EXPECT_EQ(exportFormatFromRawValue("markdown"), ExportFormat::markdown);
    // Lookup is exact and case-sensitive. The raw value is "plainText", so the lower-case spelling
    // fails, and the empty string fails too.
    EXPECT_EQ(exportFormatFromRawValue("Markdown"), std::nullopt);
    EXPECT_EQ(exportFormatFromRawValue("plaintext"), std::nullopt);
    EXPECT_EQ(exportFormatFromRawValue(""), std::nullopt);
    for (ExportFormat format : allExportFormats) EXPECT_EQ(exportFormatFromRawValue(rawValue(format)), format);

    struct Row {
        ExportFormat format;
        const char* raw;
        const char* extension;
        const char* name;
    };
    const Row rows[] = {
        {ExportFormat::markdown, "markdown", "md", "Markdown"}, {ExportFormat::plainText, "plainText", "txt", "Текст"},
        {ExportFormat::html, "html", "html", "Веб-страница"},   {ExportFormat::pdf, "pdf", "pdf", "PDF"},
        {ExportFormat::docx, "docx", "docx", "Документ Word"},  {ExportFormat::srt, "srt", "srt", "Субтитры SRT"},
        {ExportFormat::vtt, "vtt", "vtt", "Субтитры WebVTT"},   {ExportFormat::json, "json", "json", "JSON"},
    };
    // The index also ties the order of allExportFormats to this table, so adding or moving a
    // format changes both.
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(allExportFormats[i], rows[i].format);
        EXPECT_EQ(rawValue(rows[i].format), rows[i].raw);
        EXPECT_EQ(fileExtension(rows[i].format), rows[i].extension);
        EXPECT_EQ(displayName(rows[i].format), rows[i].name);
    }
}

TEST(ExportScope, SetAlgebraAndJSONUseTheBareInteger) {
    // A scope built from members ORs their bits. The checks below give summary 1, timecodes 8 and
    // speakers 16, which sum to 17 here and to the standard 25.
    const ExportScope summaryAndSpeakers{ExportScope::summary, ExportScope::speakers};
    EXPECT_EQ(summaryAndSpeakers.rawValue, 17);
    EXPECT_EQ(ExportScope(25), ExportScope::standard);
    EXPECT_EQ((ExportScope{ExportScope::summary, ExportScope::timecodes, ExportScope::speakers}),
              ExportScope::standard);
    EXPECT_TRUE(ExportScope().isEmpty());
    EXPECT_TRUE(ExportScope::standard.contains(ExportScope::timecodes));
    // contains with a set needs every member. readable is not in standard, so this is false even
    // though summary is.
    EXPECT_FALSE(ExportScope::standard.contains(ExportScope{ExportScope::readable, ExportScope::summary}));
    EXPECT_TRUE(summaryAndSpeakers.isSubset(ExportScope::standard));
    EXPECT_TRUE(ExportScope::standard.isSuperset(summaryAndSpeakers));
    EXPECT_TRUE(ExportScope::readable.isDisjoint(ExportScope::standard));
    EXPECT_EQ((ExportScope::standard ^ summaryAndSpeakers), ExportScope::timecodes);
    // 6 holds readable (2) and verbatim (4), neither of which is in standard, so the intersection
    // is empty.
    EXPECT_EQ((ExportScope::standard & ExportScope(6)).rawValue, 0);
    EXPECT_EQ((ExportScope::standard - ExportScope::summary).rawValue, 24);
    ExportScope scope = ExportScope::standard;
    scope.remove(ExportScope::summary);
    scope.insert(ExportScope::verbatim);
    // 24 after dropping summary, plus verbatim's 4.
    EXPECT_EQ(scope.rawValue, 28);

    EXPECT_EQ(ExportScope::standard.toJSON().dump(), "25");
    EXPECT_EQ(ExportScope::fromJSON(nlohmann::json::parse("17")), summaryAndSpeakers);
    // A whole-number double is accepted as its integer; a string or a fractional number throws
    // DecodingError.
    EXPECT_EQ(ExportScope::fromJSON(nlohmann::json::parse("6.0")).rawValue, 6);
    EXPECT_THROW(ExportScope::fromJSON(nlohmann::json::parse("\"25\"")), platform::DecodingError);
    EXPECT_THROW(ExportScope::fromJSON(nlohmann::json::parse("2.5")), platform::DecodingError);
}

TEST(ExportOptions, DefaultsAndErrorTexts) {
    const ExportOptions options;
    EXPECT_TRUE(options.includeTimecodes && options.includeSpeakers && options.includeHeader &&
                options.includeSummary && options.includeTranscript);
    EXPECT_FALSE(options.title.has_value());
    EXPECT_FALSE(options.preferReadable);
    // Russian is the default language, which matches the Russian error texts checked next.
    EXPECT_EQ(options.language, InterfaceLanguage::russian);

    EXPECT_STREQ(ExportError(ExportError::Kind::docxFailed).what(), "Не удалось собрать документ .docx");
    EXPECT_STREQ(ExportError(ExportError::Kind::pdfNeedsApplication).what(), "PDF собирается только в приложении");
    EXPECT_EQ(ExportError(ExportError::Kind::docxFailed), ExportError(ExportError::Kind::docxFailed));
    EXPECT_FALSE(ExportError(ExportError::Kind::docxFailed) == ExportError(ExportError::Kind::pdfNeedsApplication));
}

TEST(HtmlDate, FormatsTheLocalDayInBothLanguages) {
    const auto firstOfMarch = platform::dateFromUnixSeconds(1740821400);  // 2025-03-01 09:30 UTC
    EXPECT_EQ(htmlDate(firstOfMarch, InterfaceLanguage::russian), "1 марта 2025");
    EXPECT_EQ(htmlDate(firstOfMarch, InterfaceLanguage::english), "March 1, 2025");

    // 22:30 UTC on 28 February is already 1 March in Moscow.
    lorvane::testing::ScopedEnvironment zone("TZ", "Europe/Moscow");
    ::tzset();
    // This timestamp is 39600 seconds, eleven hours, before the first one. A formatter working in
    // UTC would print 28 February here, so both languages must use the local day.
    const auto lateEvening = platform::dateFromUnixSeconds(1740781800);
    EXPECT_EQ(htmlDate(lateEvening, InterfaceLanguage::russian), "1 марта 2025");
    EXPECT_EQ(htmlDate(lateEvening, InterfaceLanguage::english), "March 1, 2025");
}
