/*
 * Covers the console command-line reader (parseConsoleTranscriptionOptions) and the path expander
 * (expandedConsolePath). Every case goes through parse, which puts the executable path,
 * --transcribe and a source file in front of the options and parses them against a fixed home
 * folder and a fixed current folder, so expanded paths are predictable. The tests pin down four
 * things: the defaults, how each option takes or refuses the argument after it, the fixed output
 * order of formats however they were typed, and which spellings of ~ and relative paths get
 * expanded.
 */
#include "Lorvane/Program/Console/ConsoleTranscriptionOptions.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

const std::filesystem::path home = "/home/anna";
const std::filesystem::path current = "/work/here";

ConsoleTranscriptionOptions parse(std::vector<std::string> options) {
    std::vector<std::string> arguments = {"/usr/bin/lorvane", "--transcribe", "a.m4a"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return parseConsoleTranscriptionOptions(arguments, home, current);
}

TEST(ConsoleTranscriptionOptions, NothingGivenIsMarkdownIntoTheSourceFolderWithAutomaticLanguage) {
    const auto options = parse({});
    EXPECT_FALSE(options.speakers);
    EXPECT_FALSE(options.accurateSpeakers);
    EXPECT_FALSE(options.glossaryFile);
    EXPECT_FALSE(options.removeFillerWords);
    EXPECT_FALSE(options.polish);
    EXPECT_FALSE(options.summaryTemplateID);
    EXPECT_FALSE(options.needsLanguageModel());
    EXPECT_EQ(options.language, TranscriptionLanguage::automatic);
    // With no format flag, Markdown is the only export, written beside the source because no
    // output folder is set.
    EXPECT_EQ(options.formats, std::vector<ExportFormat>{ExportFormat::markdown});
    EXPECT_FALSE(options.outputFolder);
    EXPECT_TRUE(options.includeTimecodes);
}

TEST(ConsoleTranscriptionOptions, SummaryTemplateComesFromTheNextArgumentUnlessItIsAnOption) {
    struct Case {
        std::vector<std::string> options;
        std::optional<std::string> id;
    };
    // The first --summary wins and takes the next argument as the template id, unless that
    // argument is itself an option such as --lang. On its own it falls back to meeting. Unknown
    // ids like nosuch are kept here and only rejected when the program runs. Flags are
    // case-sensitive, so --Summary is ignored, and a bare word sets nothing.
    const Case cases[] = {
        {{"--summary"}, "meeting"},
        {{"--summary", "--lang", "ru"}, "meeting"},
        {{"--summary", "lecture"}, "lecture"},
        {{"--summary", "nosuch"}, "nosuch"},
        {{"--summary", "lecture", "--summary", "digest"}, "lecture"},
        {{"lecture"}, std::nullopt},
        {{"--Summary", "lecture"}, std::nullopt},
    };
    for (const auto& test : cases) {
        const auto options = parse(test.options);
        EXPECT_EQ(options.summaryTemplateID, test.id) << ::testing::PrintToString(test.options);
        // No other option is set in these cases, so needsLanguageModel follows exactly whether a
        // template id was chosen.
        EXPECT_EQ(options.needsLanguageModel(), test.id.has_value());
    }
}

TEST(ConsoleTranscriptionOptions, LanguageTakesOnlyKnownCodesAndOtherwiseStaysAutomatic) {
    struct Case {
        std::vector<std::string> options;
        TranscriptionLanguage language;
    };
    // Only lowercase known codes select a language, and the first --lang wins. An unknown code, an
    // uppercase code, a missing value or auto all leave the language automatic rather than failing
    // the parse.
    const Case cases[] = {
        {{"--lang", "ru"}, TranscriptionLanguage::russian},
        {{"--lang", "sr"}, TranscriptionLanguage::serbian},
        {{"--lang", "en", "--lang", "de"}, TranscriptionLanguage::english},
        {{"--lang", "xx"}, TranscriptionLanguage::automatic},
        {{"--lang", "RU"}, TranscriptionLanguage::automatic},
        {{"--lang"}, TranscriptionLanguage::automatic},
        {{"--lang", "auto"}, TranscriptionLanguage::automatic},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(parse(test.options).language, test.language) << ::testing::PrintToString(test.options);
    }
}

TEST(ConsoleTranscriptionOptions, FormatsComeInTheirFixedOrderWhateverTheCommandLineSays) {
    using F = ExportFormat;
    struct Case {
        std::vector<std::string> options;
        std::vector<ExportFormat> formats;
    };
    // Formats always come out as srt, vtt, json, markdown, docx whatever order they were typed in.
    // A repeated flag yields one entry, and unknown flags such as --pdf are ignored, so the
    // markdown default remains.
    const Case cases[] = {
        {{"--srt", "--md", "--vtt"}, {F::srt, F::vtt, F::markdown}},
        {{"--docx", "--json", "--srt", "--vtt", "--md"}, {F::srt, F::vtt, F::json, F::markdown, F::docx}},
        {{"--docx", "--docx"}, {F::docx}},
        {{"--pdf", "--html", "--txt"}, {F::markdown}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(parse(test.options).formats, test.formats) << ::testing::PrintToString(test.options);
    }
}

TEST(ConsoleTranscriptionOptions, ValueOptionsAtTheEndKeepTheirDefaults) {
    // A trailing --out or --glossary with no value after it leaves that field unset instead of
    // swallowing nothing or failing.
    const auto out = parse({"--md", "--out"});
    EXPECT_FALSE(out.outputFolder);
    const auto glossary = parse({"--glossary"});
    EXPECT_FALSE(glossary.glossaryFile);
}

TEST(ConsoleTranscriptionOptions, AccurateSpeakersNeedsSpeakers) {
    // --accurate-speakers alone does not turn on the speaker pass, and it does not stay set
    // either. It only survives when --speakers is also given.
    EXPECT_FALSE(parse({"--accurate-speakers"}).speakers);
    EXPECT_FALSE(parse({"--accurate-speakers"}).accurateSpeakers);
    EXPECT_TRUE(parse({"--accurate-speakers", "--speakers"}).accurateSpeakers);
    EXPECT_FALSE(parse({"--speakers"}).accurateSpeakers);
}

TEST(ConsoleTranscriptionOptions, SwitchesAndPathsAreRead) {
    // Path values may hold non-ASCII letters and spaces. The ~ prefix expands against home, and
    // the relative glossary name is joined to the current folder. --polish alone is enough to need
    // the language model.
    const auto options = parse({"--no-fillers", "--polish", "--no-timecodes", "--speakers", "--out", "~/Выход",
                                "--glossary", "terms list.txt"});
    EXPECT_TRUE(options.removeFillerWords);
    EXPECT_TRUE(options.polish);
    EXPECT_TRUE(options.needsLanguageModel());
    EXPECT_FALSE(options.includeTimecodes);
    EXPECT_TRUE(options.speakers);
    EXPECT_EQ(options.outputFolder, std::filesystem::path("/home/anna/Выход"));
    EXPECT_EQ(options.glossaryFile, std::filesystem::path("/work/here/terms list.txt"));
}

TEST(ConsoleTranscriptionOptions, PathsExpandTheHomeFolderAndTheCurrentFolder) {
    struct Case {
        std::string typed;
        std::filesystem::path expanded;
    };
    // Only a bare ~ or a ~/ prefix means home; ~name is treated as an ordinary relative name.
    // Relative paths are joined to the current folder without folding .., and absolute paths pass
    // through unchanged.
    const Case cases[] = {
        {"~", "/home/anna"},
        {"~/a.m4a", "/home/anna/a.m4a"},
        {"~anna/a.m4a", "/work/here/~anna/a.m4a"},
        {"a.m4a", "/work/here/a.m4a"},
        {"../b/a.m4a", "/work/here/../b/a.m4a"},
        {"/abs/«запись» 1.m4a", "/abs/«запись» 1.m4a"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(expandedConsolePath(test.typed, home, current), test.expanded) << test.typed;
    }
}

}  // namespace
}  // namespace lorvane
