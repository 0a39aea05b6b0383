/*
 * Tests compare the document.xml that DocxExporter::documentPart produces against markup built by
 * hand with p and document, one paragraph style at a time, over fixture transcripts and summaries.
 * The expected strings show the body stays Russian whatever interface language is asked for. They
 * also show markup characters are escaped, forbidden control bytes are dropped, and options switch
 * parts on and off. The last tests check the archive write: three entries in a fixed order, a mode
 * narrowed by the umask, no leftover temporary file, and an earlier file left untouched when the
 * write fails.
 */
#include "Export/ExportFixtures.h"
#include "Export/ZipReading.h"
#include "LorvaneCore/Export/DocxExporter.h"
#include "LorvaneCore/Export/ExportOptions.h"
#include "Platform/Files/PosixError.h"
#include "Support/TestEnvironment.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

using namespace lorvane;
using namespace lorvane::testing;
namespace fs = std::filesystem;
using Summary = StructuredSummary;
using lorvane::testing::contains;

namespace {

// The paragraph markup written out by hand, one style at a time.
std::string p(std::string_view style, std::string_view text) {
    // Each style sets paragraph spacing and run properties. Sizes are in half-points, so 36 is an
    // 18 pt title. An unknown style leaves both property lists empty. The text is inserted as
    // given, so callers pass it already escaped (&amp;, &lt;).
    std::string pPr, rPr;
    if (style == "title") pPr = R"(<w:spacing w:after="120"/>)", rPr = R"(<w:b/><w:sz w:val="36"/>)";
    if (style == "heading") pPr = R"(<w:spacing w:before="240" w:after="120"/>)", rPr = R"(<w:b/><w:sz w:val="28"/>)";
    if (style == "body") pPr = R"(<w:spacing w:after="120"/>)", rPr = R"(<w:sz w:val="22"/>)";
    if (style == "meta")
        pPr = R"(<w:spacing w:after="120"/>)", rPr = R"(<w:i/><w:color w:val="666666"/><w:sz w:val="20"/>)";
    if (style == "speaker") pPr = R"(<w:spacing w:before="180" w:after="60"/>)", rPr = R"(<w:b/><w:sz w:val="22"/>)";
    return "<w:p><w:pPr>" + pPr + "</w:pPr><w:r><w:rPr>" + rPr + "</w:rPr><w:t xml:space=\"preserve\">" +
           std::string(text) + "</w:t></w:r></w:p>";
}

std::string document(const std::string& paragraphs) {
    // The page size is A4 in twentieths of a point, with equal margins on all sides, which the
    // conversion test confirms through the printed PDF.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n<w:body>" +
           paragraphs +
           "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1134\" w:right=\"1134\" "
           "w:bottom=\"1134\" w:left=\"1134\"/></w:sectPr>\n</w:body></w:document>";
}

// The transcript section the fixture produces with default options: a speaker paragraph whenever
// the speaker changes, then one body paragraph with a timecode prefix.
const std::string transcriptParagraphs = p("speaker", "Анна &amp; Ко") +
                                         p("body", "[0:00] Привет, коллеги! Начнём с бюджета.") + p("speaker", "B") +
                                         p("body", "[0:04] Да, давайте Kubernetes.");

}  // namespace

TEST(DocxExporter, WritesHeaderSummaryAndParagraphsInRussian) {
    Transcript transcript = twoSpeakerTranscript();
    transcript.setStructuredSummary(richSummary());
    ExportOptions options;
    // Neither the interface language, includeTranscript nor title changes this output. The
    // expected markup also keeps "**серверы**" literally, so summary text is not rendered as
    // markdown.
    options.language = InterfaceLanguage::english;  // the document stays Russian
    options.includeTranscript = false;              // and still holds the paragraphs
    options.preferReadable = true;
    options.title = "ignored";
    const std::string expected =
        document(p("title", "встреча.m4a") + p("meta", "1:05 · 1 марта 2025, 09:30 · 2 говорящих") +
                 p("heading", "Дайджест") + p("body", "Обсудили бюджет &amp; сроки.") + p("heading", "Решения") +
                 p("body", "• Купить **серверы** — Анна") + p("body", "• Нанять &lt;двоих&gt;") +
                 p("heading", "Итоги") + p("body", "• Первый") + p("meta", "«бюджет \"растёт\"» — 0:42") +
                 p("meta", "«Давайте Kubernetes» — B, 1:15") + p("heading", "Расшифровка") + transcriptParagraphs);
    EXPECT_EQ(DocxExporter::documentPart(transcript, options), expected);
}

// With the header off, only the transcript paragraphs remain. A summary with no title and no
// sections still writes an empty heading before its quote. Turning off summary, timecodes and
// speakers leaves bare body paragraphs.
TEST(DocxExporter, OptionsAndEmptySummary) {
    Transcript transcript = twoSpeakerTranscript();
    ExportOptions bare;
    bare.includeHeader = false;
    EXPECT_EQ(DocxExporter::documentPart(transcript, bare), document(transcriptParagraphs));

    Summary empty;
    empty.quotes = {Summary::Quote{"цитата", WordRange(0, 0), 42, std::nullopt, std::nullopt}};
    transcript.setStructuredSummary(empty);
    EXPECT_EQ(
        DocxExporter::documentPart(transcript, bare),
        document(p("heading", "") + p("meta", "«цитата» — 0:42") + p("heading", "Расшифровка") + transcriptParagraphs));

    ExportOptions noSummaryNoTimes = bare;
    noSummaryNoTimes.includeSummary = false;
    noSummaryNoTimes.includeTimecodes = false;
    noSummaryNoTimes.includeSpeakers = false;
    EXPECT_EQ(DocxExporter::documentPart(transcript, noSummaryNoTimes),
              document(p("body", "Привет, коллеги! Начнём с бюджета.") + p("body", "Да, давайте Kubernetes.")));
}

// Each word gets its own speaker, so the count equals the case number. One speaker adds no count
// at all, and the noun follows Russian plural rules: 21 takes the singular form, while 11 and 22
// take the plural.
TEST(DocxExporter, SpeakerCountWordAndRememberedSpeaker) {
    const struct {
        int speakers;
        const char* expected;
    } cases[] = {{1, "1:05 · 1 марта 2025, 09:30</w:t>"},
                 {2, "1:05 · 1 марта 2025, 09:30 · 2 говорящих</w:t>"},
                 {11, "· 11 говорящих</w:t>"},
                 {21, "· 21 говорящий</w:t>"},
                 {22, "· 22 говорящих</w:t>"}};
    for (const auto& c : cases) {
        std::vector<TranscriptWord> words;
        std::vector<SpeakerSpan> speakers;
        for (int index = 0; index < c.speakers; ++index) {
            words.push_back(word("w", index, index + 0.5));
            speakers.push_back(SpeakerSpan{WordRange(index, index), "S" + std::to_string(index)});
        }
        EXPECT_TRUE(contains(DocxExporter::documentPart(makeTranscript(words, speakers), ExportOptions{}), c.expected))
            << c.speakers;
    }

    // A paragraph without a speaker keeps the remembered one: A, none, A, B
    // gives the names A and B only.
    const Transcript runs = makeTranscript(
        {word("a", 0, 1), word("b", 1, 2), word("c", 2, 3), word("d", 3, 4)},
        {SpeakerSpan{WordRange(0, 0), "A"}, SpeakerSpan{WordRange(2, 2), "A"}, SpeakerSpan{WordRange(3, 3), "B"}});
    // With the header and timecodes off, only speaker and body paragraphs are compared.
    ExportOptions noHeader;
    noHeader.includeHeader = false;
    noHeader.includeTimecodes = false;
    EXPECT_EQ(DocxExporter::documentPart(runs, noHeader),
              document(p("speaker", "A") + p("body", "a") + p("body", "b") + p("body", "c") + p("speaker", "B") +
                       p("body", "d")));
}

// Control characters are removed, not replaced: "a\x01b" becomes "ab". Names, template titles and
// quote speakers are cleaned the same way as word text.
TEST(DocxExporter, DropsCharactersThatXmlForbidsFromEveryText) {
    Transcript transcript = makeTranscript({word("a\x01"
                                                 "b",
                                                 0, 1),
                                            word("c\x0B"
                                                 "d",
                                                 1, 2)},
                                           {SpeakerSpan{WordRange(0, 1), "S\x02"}}, {{"S\x02", "Имя\x1F"}});
    Summary summary;
    summary.templateTitle = "Шаблон\x0C";
    summary.quotes = {Summary::Quote{"q\x0E", WordRange(0, 0), 1, "S\x02", std::nullopt}};
    transcript.setStructuredSummary(summary);
    const std::string xml = DocxExporter::documentPart(transcript, ExportOptions{});
    // Newline is the only byte below 0x20 allowed, since the XML declaration line ends with one.
    for (unsigned char byte : xml) {
        EXPECT_FALSE(byte < 0x20 && byte != '\n') << "control byte " << int(byte);
    }
    EXPECT_TRUE(contains(xml, ">ab cd</w:t>") || contains(xml, ">[0:00] ab cd</w:t>"));
    EXPECT_TRUE(contains(xml, ">Имя</w:t>"));
    EXPECT_TRUE(contains(xml, ">«q» — S, 0:01</w:t>"));
}

TEST(DocxExporter, WritesThreePartsAtTheArchiveRootReplacingAnEarlierFile) {
    TemporaryFolder folder;
    const fs::path destination = folder / "встреча.docx";
    writeFile(destination, "earlier");
    // The umask is fixed at 022 so that the expected 0644 mode does not depend on the test runner,
    // then restored right after the write.
    const mode_t previousMask = ::umask(022);
    DocxExporter::write(twoSpeakerTranscript(), ExportOptions{}, destination);
    ::umask(previousMask);

    const auto entries = readZipEntries(readFile(destination));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, "[Content_Types].xml");
    // Exact sizes pin the fixed parts, so any change to their markup shows up here.
    EXPECT_EQ(entries[0].second.size(), 434u);
    EXPECT_TRUE(
        entries[0].second.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Types "));
    EXPECT_TRUE(entries[0].second.ends_with("</Types>"));
    EXPECT_EQ(entries[1].first, "_rels/.rels");
    EXPECT_EQ(entries[1].second.size(), 300u);
    EXPECT_TRUE(entries[1].second.ends_with("Target=\"word/document.xml\"/>\n</Relationships>"));
    EXPECT_EQ(entries[2].first, "word/document.xml");
    EXPECT_EQ(entries[2].second, DocxExporter::documentPart(twoSpeakerTranscript(), ExportOptions{}));

    EXPECT_EQ(fileMode(destination), 0644u) << "an ordinary new file, narrowed by the umask";
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST(DocxExporter, AFailedWriteLeavesTheEarlierFileUntouched) {
    TemporaryFolder folder;
    // The name fits, but its hidden temporary sibling ("." + name + ".XXXXXXXX.tmp") does not.
    const fs::path destination = folder / (std::string(240, 'd') + ".docx");
    writeFile(destination, "earlier");
    EXPECT_THROW(DocxExporter::write(twoSpeakerTranscript(), ExportOptions{}, destination), platform::PosixError);
    EXPECT_EQ(readFile(destination), "earlier");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

    // A missing parent folder fails with the same error type.
    EXPECT_THROW(DocxExporter::write(twoSpeakerTranscript(), ExportOptions{}, folder / "missing" / "a.docx"),
                 platform::PosixError);
}
