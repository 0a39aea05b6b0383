/*
 * Writes a transcript as a minimal .docx with three package parts: the content-type map, the
 * package relationship to the main document, and word/document.xml. documentPart builds the
 * document XML from the optional header, the optional summary and one paragraph per segment, each
 * through appendParagraph. appendParagraph sets formatting directly on the paragraph and its run,
 * as there is no styles part, and escapes the text with appendXmlText. writeArchive zips the three
 * parts in memory and hands the bytes to writeExportedFile.
 */
#include "LorvaneCore/Export/DocxExporter.h"

#include "LorvaneCore/Export/Detail/XmlText.h"
#include "LorvaneCore/Export/Detail/ZipArchive.h"
#include "LorvaneCore/Export/ExportError.h"
#include "LorvaneCore/Export/ExportOptions.h"
#include "LorvaneCore/Export/ExportedFile.h"
#include "LorvaneCore/Shared/LocalDateText.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Text/TextJoining.h"
#include "LorvaneCore/Transcript/Transcript.h"

#include <optional>
#include <vector>

namespace lorvane::DocxExporter {
namespace {

constexpr std::string_view xmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// The Override gives document.xml the WordprocessingML main-document type. The rels Default covers
// _rels/.rels.
constexpr std::string_view contentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>\n"
    "</Types>";

// rId1 is the package's one relationship, from the package root to word/document.xml as the office
// document.
constexpr std::string_view packageRelationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>\n"
    "</Relationships>";

// Appended after the last paragraph so it is the final child of w:body. Page size and margins are
// fixed.
constexpr std::string_view sectionProperties =
    "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
    "<w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\"/></w:sectPr>";

struct StyleProperties {
    std::string_view paragraph;
    std::string_view run;
};

StyleProperties properties(Style style) {
    switch (style) {
        case Style::title: return {R"(<w:spacing w:after="120"/>)", R"(<w:b/><w:sz w:val="36"/>)"};
        case Style::heading: return {R"(<w:spacing w:before="240" w:after="120"/>)", R"(<w:b/><w:sz w:val="28"/>)"};
        case Style::body: return {R"(<w:spacing w:after="120"/>)", R"(<w:sz w:val="22"/>)"};
        case Style::meta:
            return {R"(<w:spacing w:after="120"/>)", R"(<w:i/><w:color w:val="666666"/><w:sz w:val="20"/>)"};
        case Style::speaker: return {R"(<w:spacing w:before="180" w:after="60"/>)", R"(<w:b/><w:sz w:val="22"/>)"};
    }
    // Reached only for a value outside the enumerators. Both property strings are then empty, and
    // the paragraph keeps default formatting.
    return {};
}

void appendParagraph(std::string& output, std::string_view text, Style style) {
    const StyleProperties styleProperties = properties(style);
    output += "<w:p><w:pPr>";
    output += styleProperties.paragraph;
    output += "</w:pPr><w:r><w:rPr>";
    output += styleProperties.run;
    // xml:space="preserve" keeps the text's leading and trailing blanks, which XML processing may
    // otherwise collapse.
    output += "</w:rPr><w:t xml:space=\"preserve\">";
    appendXmlText(output, text);
    output += "</w:t></w:r></w:p>";
}

// "2 говорящих", "21 говорящий", "11 говорящих": only the last digit and the
// last two decide, never the other plural forms.
std::string speakerCountText(int64_t count) {
    // 21 gives "21 говорящий". 11 and 111 end in 11 and keep "говорящих".
    const bool one = count % 10 == 1 && count % 100 != 11;
    return std::to_string(count) + (one ? " говорящий" : " говорящих");
}

void appendHeader(std::string& output, const Transcript& transcript) {
    appendParagraph(output, transcript.sourceFileName(), Style::title);
    std::vector<std::string> meta{formatTimecode(transcript.durationSeconds()),
                                  formatLocalDate(transcript.createdAt(), "ru_RU", "d MMMM yyyy, HH:mm")};
    const int64_t speakers = transcript.speakerCount();
    // With one speaker or none, no count is added, and the meta line is just the duration and the
    // date.
    if (speakers > 1) meta.push_back(speakerCountText(speakers));
    appendParagraph(output, joinedText(meta, " · "), Style::meta);
}

void appendSummary(std::string& output, const StructuredSummary& summary) {
    appendParagraph(output, summary.templateTitle, Style::heading);
    if (!summary.overview.empty()) appendParagraph(output, summary.overview, Style::body);
    for (const auto& section : summary.sections) {
        // A section with no items is left out, its heading included.
        if (section.items.empty()) continue;
        appendParagraph(output, section.title, Style::heading);
        for (const auto& item : section.items) {
            std::string line = "• " + item.text;
            if (item.assignee) line += " — " + *item.assignee;
            appendParagraph(output, line, Style::body);
        }
    }
    for (const auto& quote : summary.quotes) {
        std::vector<std::string> attribution;
        if (quote.speaker) attribution.push_back(*quote.speaker);
        attribution.push_back(formatTimecode(quote.startSeconds));
        // The attribution is the speaker, when known, then the start timecode, joined by ", ".
        appendParagraph(output, "«" + quote.display() + "» — " + joinedText(attribution, ", "), Style::meta);
    }
    // This closing heading separates the summary from the segments. It appears only when a summary
    // was written.
    appendParagraph(output, "Расшифровка", Style::heading);
}

void appendParagraphs(std::string& output, const Transcript& transcript, const ExportOptions& options) {
    std::optional<std::string> rememberedSpeaker;
    for (const auto& segment : transcript.segments()) {
        // A heading is written only when the speaker changes. A segment with no speaker neither
        // writes one nor resets the remembered speaker, so speakers A, none, A give a single
        // heading.
        if (options.includeSpeakers && segment.speakerId && segment.speakerId != rememberedSpeaker) {
            appendParagraph(output, transcript.displayName(*segment.speakerId), Style::speaker);
            rememberedSpeaker = segment.speakerId;
        }
        std::string text;
        if (options.includeTimecodes) text = "[" + formatTimecode(segment.startSeconds()) + "] ";
        text += segment.displayText();
        appendParagraph(output, text, Style::body);
    }
}

}  // namespace

// Builds one paragraph's XML on its own, formatted the same way as the document's paragraphs.
std::string paragraph(std::string_view text, Style style) {
    std::string output;
    appendParagraph(output, text, style);
    return output;
}

std::string documentPart(const Transcript& transcript, const ExportOptions& options) {
    std::string output;
    output += xmlDeclaration;
    output += "\n<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n<w:body>";
    if (options.includeHeader) appendHeader(output, transcript);
    // Written only when the option is on and the transcript has a summary.
    if (options.includeSummary && transcript.structuredSummary())
        appendSummary(output, *transcript.structuredSummary());
    appendParagraphs(output, transcript, options);
    output += sectionProperties;
    output += "\n</w:body></w:document>";
    return output;
}

void write(const Transcript& transcript, const ExportOptions& options, const std::filesystem::path& destination) {
    writeArchive(documentPart(transcript, options), destination);
}

void writeArchive(std::string_view documentXML, const std::filesystem::path& destination) {
    // The views point at string literals and at documentXML, and all of them outlive the call.
    const std::optional<std::string> archive = zipInMemory({{"[Content_Types].xml", contentTypes},
                                                            {"_rels/.rels", packageRelationships},
                                                            {"word/document.xml", documentXML}});
    // Any libzip failure surfaces as the single docxFailed export error, and nothing is written to
    // the destination.
    if (!archive) throw ExportError(ExportError::Kind::docxFailed);
    writeExportedFile(*archive, destination);
}

}  // namespace lorvane::DocxExporter
