/*
 * Tests how DocumentNaming picks an export name for a transcript. It tries a non-blank summary
 * title first, then the source file name without its last extension, then a dated name in the
 * interface language when the file name is blank or looks machine-made. Each case reports which of
 * the three sources won. transcriptFrom builds every transcript the tests use. Further checks pin
 * fileSafe cleaning, the machine-made test, and the round trip between Source and its raw value.
 */
#include "LorvaneCore/Export/DocumentNaming.h"
#include "LorvaneCore/Transcript/Transcript.h"

#include <regex>

#include <gtest/gtest.h>

using namespace lorvane;
using DocumentNaming::Source;

namespace {

// Builds a 60-second, one-word transcript with a fixed recording time, which the dated-name test
// matches. A structured summary is attached only when a title is given, so nullopt cases go
// straight to the file-name rule.
Transcript transcriptFrom(const std::string& sourceFileName, std::optional<std::string> summaryTitle = std::nullopt) {
    Transcript transcript(sourceFileName, 60, TranscriptionLanguage::automatic,
                          platform::dateFromUnixSeconds(1740821400), 0, 0, {{"слово", 0, 1, 1.0f}});
    if (summaryTitle) {
        StructuredSummary summary;
        summary.templateTitle = "Дайджест";
        summary.title = *summaryTitle;
        transcript.setStructuredSummary(summary);
    }
    return transcript;
}

}  // namespace

TEST(DocumentNaming, ChoosesSummaryTitleThenSourceFileThenDate) {
    struct Case {
        std::string source;
        std::optional<std::string> title;
        std::string name;  // empty: the dated fallback
        Source from;
    };
    // The title is 150 characters and the expected name is its first 120, so a title is cut at 120
    // characters.
    const std::string longTitle = std::string(30, 'x') + std::string(120, 'y');
    // In "План / бюджет: 2025", the slash and the colon each become a space and runs of spaces are
    // not collapsed. A blank title falls through to the file name. Only the last extension is
    // dropped ("meeting.notes"). Fifteen hex-like characters are still kept, but sixteen switch to
    // the date.
    const Case cases[] = {
        {"a.m4a", "План / бюджет: 2025", "План   бюджет  2025", Source::summaryTitle},
        {"meeting.notes.m4a", "  \n\t", "meeting.notes", Source::sourceFile},
        {"a.m4a", longTitle, longTitle.substr(0, 120), Source::summaryTitle},
        {"abc123.mp3", std::nullopt, "abc123", Source::sourceFile},
        {"deadbeef cafe.mp3", std::nullopt, "deadbeef cafe", Source::sourceFile},
        {"0123456789abcde.mp3", std::nullopt, "0123456789abcde", Source::sourceFile},  // 15 digits
        {"Запись: итоги\n.wav", std::nullopt, "Запись  итоги", Source::sourceFile},
        {"folder.v2/track", std::nullopt, "folder.v2 track", Source::sourceFile},
        {".hidden", std::nullopt, ".hidden", Source::sourceFile},
        {"3F2504E0-4F89-11D3-9A0C-0305E82C3301.wav", std::nullopt, "", Source::date},
        {"voice-file_42.ogg", std::nullopt, "", Source::date},
        {"0123456789-abcdef.mp3", std::nullopt, "", Source::date},  // 16 digits
        {".m4a", std::nullopt, ".m4a", Source::sourceFile},
        {" .mp3", std::nullopt, "", Source::date},
    };
    for (const Case& c : cases) {
        const auto chosen = DocumentNaming::name(transcriptFrom(c.source, c.title), InterfaceLanguage::russian);
        EXPECT_EQ(chosen.source, c.from) << c.source;
        // A dated name depends on locale and clock, so only its source is checked here; its shape
        // is tested below.
        if (c.from != Source::date) {
            EXPECT_EQ(chosen.name, c.name) << c.source;
        }
    }
}

TEST(DocumentNaming, DatedNameHasTheLocaleShapeAndNoColon) {
    const Transcript transcript = transcriptFrom("3F2504E0-4F89-11D3-9A0C-0305E82C3301.wav");
    const auto english = DocumentNaming::name(transcript, InterfaceLanguage::english);
    const auto russian = DocumentNaming::name(transcript, InterfaceLanguage::russian);
    EXPECT_EQ(english.source, Source::date);
    // The pattern lets anything follow the day, such as a year. The time uses a hyphen because a
    // colon may not appear in the name.
    EXPECT_TRUE(std::regex_match(english.name, std::regex("Transcript March 1.* 09-30"))) << english.name;
    EXPECT_TRUE(std::regex_match(russian.name, std::regex("Расшифровка 1 марта.* 09-30"))) << russian.name;
    EXPECT_EQ(english.name.find(':'), std::string::npos);
    EXPECT_EQ(russian.name.find(':'), std::string::npos);
}

TEST(DocumentNaming, CleaningMachineTestAndSources) {
    // Both ends are trimmed, and each slash, colon and newline becomes one space.
    EXPECT_EQ(DocumentNaming::fileSafe("  a/b:c\nd \n"), "a b c d");
    // Trimming happens before the 120-character cut, so the space the cut leaves at the end stays.
    EXPECT_EQ(DocumentNaming::fileSafe(std::string(119, 'x') + " y"), std::string(119, 'x') + " ");  // not re-trimmed
    std::string emoji;
    // Each family emoji is several code points joined into one visible character. Keeping exactly
    // 120 of them shows the cut counts whole characters and never splits a sequence.
    for (int i = 0; i < 121; ++i) emoji += "👩‍👩‍👧";
    EXPECT_EQ(DocumentNaming::fileSafe(emoji), emoji.substr(0, emoji.size() / 121 * 120));
    EXPECT_TRUE(DocumentNaming::looksMachineMade("x-file_y"));
    EXPECT_FALSE(DocumentNaming::looksMachineMade("----------------"));

    // Every Source survives the trip through its raw value, and an unknown raw value gives nullopt
    // rather than a default.
    for (Source source : {Source::summaryTitle, Source::sourceFile, Source::date})
        EXPECT_EQ(DocumentNaming::sourceFromRawValue(DocumentNaming::rawValue(source)), source);
    EXPECT_EQ(DocumentNaming::sourceFromRawValue("SourceFile"), std::nullopt);
    EXPECT_EQ(DocumentNaming::explanation(Source::summaryTitle), "заголовок конспекта");
    EXPECT_EQ(DocumentNaming::explanation(Source::sourceFile), "имя исходника");
    EXPECT_EQ(DocumentNaming::explanation(Source::date), "дата");
}
