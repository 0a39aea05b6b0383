/*
 * Checks the public export entry points. render hands each text format to its own exporter and
 * throws ExportError for PDF and Word. writeFile writes every format but PDF to disk, and keeps an
 * earlier file as it was when anything fails. ExportScope turns a set of ticked flags into
 * ExportOptions. The render expectations are built by calling the format exporters directly, so
 * render must pass exactly the same arguments. The scope test changes the shared Settings object
 * and puts the interface language back to Russian before it ends, so later tests still see the
 * default.
 */
#include "Export/ExportFixtures.h"
#include "Export/ZipReading.h"
#include "LorvaneCore/Export/ExportEntryPoints.h"
#include "LorvaneCore/Export/ExportError.h"
#include "LorvaneCore/Export/ExportOptions.h"
#include "LorvaneCore/Export/ExportScope.h"
#include "LorvaneCore/Export/HtmlExport.h"
#include "LorvaneCore/Export/JsonExport.h"
#include "LorvaneCore/Export/MarkdownExport.h"
#include "LorvaneCore/Export/PlainTextExport.h"
#include "LorvaneCore/Export/SubtitleExport.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/Files/PosixError.h"
#include "Platform/JSON/JsonStyle.h"
#include "Support/TestEnvironment.h"
#include "FolderEntries.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace lorvane;
using namespace lorvane::testing;
namespace fs = std::filesystem;
using lorvane::testing::entriesIn;

namespace {

// Two-speaker transcript with the rich summary attached, so every export path has summary content
// to render.
Transcript fixture() {
    Transcript transcript = twoSpeakerTranscript();
    transcript.setStructuredSummary(richSummary());
    return transcript;
}

// Runs the action and returns the kind of the ExportError it throws. If nothing is thrown,
// ADD_FAILURE fails the test and docxFailed comes back only so the function has a value. Because
// the docx check below expects that same kind, the ADD_FAILURE is what catches a docx render that
// does not throw.
ExportError::Kind errorKind(const std::function<void()>& action) {
    try {
        action();
    } catch (const ExportError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no ExportError";
    return ExportError::Kind::docxFailed;
}

}  // namespace

TEST(ExportEntryPoints, RenderDispatchesOnTheFormatAndRefusesPdfAndWord) {
    const Transcript transcript = fixture();
    ExportOptions options;
    options.language = InterfaceLanguage::english;
    options.preferReadable = true;
    // Each expected string comes from the exporter for that format, called with the arguments
    // render is meant to use. SRT gets a comma before the milliseconds, no header and
    // CueText::asSpoken. WebVTT gets a dot, a WEBVTT header and escaped cue text.
    const struct {
        ExportFormat format;
        std::string expected;
    } cases[] = {
        {ExportFormat::markdown, TranscriptExporter::markdown(transcript, options)},
        {ExportFormat::plainText, TranscriptExporter::plainText(transcript, options)},
        {ExportFormat::html, TranscriptExporter::html(transcript, options)},
        {ExportFormat::srt,
         TranscriptExporter::subtitles(transcript, ",", std::nullopt, true, TranscriptExporter::CueText::asSpoken)},
        {ExportFormat::vtt,
         TranscriptExporter::subtitles(transcript, ".", "WEBVTT\n", false, TranscriptExporter::CueText::webVTTEscaped)},
        {ExportFormat::json, TranscriptExporter::json(transcript)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranscriptExporter::render(transcript, c.format, options), c.expected) << rawValue(c.format);
    }
    // Beyond matching, the first cue shows the concrete shapes. SRT opens with cue number 1 and a
    // comma time. WebVTT opens with its header, a blank line and a dot time.
    EXPECT_TRUE(TranscriptExporter::render(transcript, ExportFormat::srt, options).starts_with("1\n00:00:00,000 --> "));
    EXPECT_TRUE(
        TranscriptExporter::render(transcript, ExportFormat::vtt, options).starts_with("WEBVTT\n\n00:00:00.000 --> "));
    EXPECT_EQ(errorKind([&] { TranscriptExporter::render(transcript, ExportFormat::pdf, options); }),
              ExportError::Kind::pdfNeedsApplication);
    EXPECT_EQ(errorKind([&] { TranscriptExporter::render(transcript, ExportFormat::docx, options); }),
              ExportError::Kind::docxFailed);
    // ExportError is built from a kind alone, and its message is a fixed Russian text.
    EXPECT_STREQ(ExportError(ExportError::Kind::pdfNeedsApplication).what(), "PDF собирается только в приложении");
}

TEST(ExportEntryPoints, WriteFileWritesEveryFormatButPdf) {
    TemporaryFolder folder;
    const Transcript transcript = fixture();
    const ExportOptions options;
    // Sets the mask to 022 so a newly created file gets mode 0644 whatever the runner's mask is.
    // The previous mask is restored after the loop. The checks inside the loop are non-fatal, so
    // that restore is always reached.
    const mode_t previousMask = ::umask(022);
    for (ExportFormat format : allExportFormats) {
        const fs::path file = folder / ("export." + std::string(fileExtension(format)));
        // Seeds each target with old content. For PDF it proves the refused write leaves the file
        // as it was; for the others it proves writeFile replaces it.
        writeFile(file, "earlier");
        if (format == ExportFormat::pdf) {
            EXPECT_EQ(errorKind([&] { TranscriptExporter::writeFile(transcript, format, options, file); }),
                      ExportError::Kind::pdfNeedsApplication);
            EXPECT_EQ(readFile(file), "earlier");
            continue;
        }
        TranscriptExporter::writeFile(transcript, format, options, file);
        if (format == ExportFormat::docx) {
            // A .docx file is a ZIP archive, so it is checked by its entry count rather than
            // against render, which refuses Word.
            EXPECT_EQ(readZipEntries(readFile(file)).size(), 3u);
        } else {
            EXPECT_EQ(readFile(file), TranscriptExporter::render(transcript, format, options)) << rawValue(format);
        }
        EXPECT_EQ(fileMode(file), 0644u) << rawValue(format);
    }
    ::umask(previousMask);
    // The loop created exactly one file per format, so any extra entry would be a leftover
    // temporary file.
    EXPECT_EQ(entriesIn(folder.path()), allExportFormats.size()) << "no temporary files are left behind";
}

TEST(ExportEntryPoints, AFailedWritePassesTheErrorOnAndKeepsTheEarlierFile) {
    TemporaryFolder folder;
    // The hidden temporary sibling of this name is longer than a file name may be.
    const fs::path file = folder / std::string(245, 'm').append(".md");
    writeFile(file, "earlier");
    // The platform's POSIX error reaches the caller as it is, not wrapped in an ExportError.
    EXPECT_THROW(TranscriptExporter::writeFile(fixture(), ExportFormat::markdown, ExportOptions{}, file),
                 platform::PosixError);
    EXPECT_EQ(readFile(file), "earlier");

    // The JSON encoder's refusal of a non-finite number passes through too.
    const fs::path json = folder / "export.json";
    writeFile(json, "earlier");
    // A single word whose third timing argument is NaN makes the JSON encoder throw, and the
    // earlier file must survive that failure too.
    const Transcript broken = makeTranscript({word("a", 0, std::nan(""))});
    EXPECT_THROW(TranscriptExporter::writeFile(broken, ExportFormat::json, ExportOptions{}, json),
                 platform::json::EncodingError);
    EXPECT_EQ(readFile(json), "earlier");
    // Only the two seeded files remain, so neither failed write leaves a temporary file behind.
    EXPECT_EQ(entriesIn(folder.path()), 2u);
}

TEST(ExportScope, OptionsFollowTheTickedScopeAndTheInterfaceLanguageAtTheCall) {
    // From the set-algebra test, 25 is summary, timecodes and speakers, 2 is readable, and 6 adds
    // verbatim. The transcript is included only when readable or verbatim is ticked. Verbatim
    // switches preferReadable off even when readable is ticked, so 6 and 31 (every flag) both give
    // the plain transcript. 0 turns off every optional part.
    const struct {
        int64_t scope;
        bool timecodes, speakers, summary, transcript, readable;
    } cases[] = {
        {25, true, true, true, false, false},   {2, false, false, false, true, true},
        {6, false, false, false, true, false},  {4, false, false, false, true, false},
        {0, false, false, false, false, false}, {31, true, true, true, true, false},
    };
    for (const auto& c : cases) {
        const ExportOptions options = ExportScope(c.scope).options();
        EXPECT_EQ(options.includeTimecodes, c.timecodes) << c.scope;
        EXPECT_EQ(options.includeSpeakers, c.speakers) << c.scope;
        EXPECT_EQ(options.includeSummary, c.summary) << c.scope;
        EXPECT_EQ(options.includeTranscript, c.transcript) << c.scope;
        EXPECT_EQ(options.preferReadable, c.readable) << c.scope;
        // Whatever the scope, the header is on and no title is set.
        EXPECT_TRUE(options.includeHeader) << c.scope;
        EXPECT_FALSE(options.title.has_value()) << c.scope;
    }
    // Without a language argument, options() reads the interface language from Settings at the
    // time of the call, not when the scope was made. The default is Russian.
    EXPECT_EQ(ExportScope::standard.options().language, InterfaceLanguage::russian);
    Settings::shared().setInterfaceLanguage(InterfaceLanguage::english);
    EXPECT_EQ(ExportScope::standard.options().language, InterfaceLanguage::english);
    EXPECT_EQ(ExportScope::standard.options(InterfaceLanguage::russian).language, InterfaceLanguage::russian)
        << "a language given wins over the settings";
    // Restores the shared setting so later tests start from the Russian default.
    Settings::shared().setInterfaceLanguage(InterfaceLanguage::russian);
    EXPECT_EQ(ExportScope::standard.options().language, InterfaceLanguage::russian);
}
