/*
 * Dispatches an export by format: render turns a transcript into text for the text-based formats,
 * while writeFile sends Word to its own exporter and every other format through render and
 * writeExportedFile.
 */
#include "LorvaneCore/Export/ExportEntryPoints.h"

#include "LorvaneCore/Export/DocxExporter.h"
#include "LorvaneCore/Export/ExportError.h"
#include "LorvaneCore/Export/ExportOptions.h"
#include "LorvaneCore/Export/ExportedFile.h"
#include "LorvaneCore/Export/HtmlExport.h"
#include "LorvaneCore/Export/JsonExport.h"
#include "LorvaneCore/Export/MarkdownExport.h"
#include "LorvaneCore/Export/PlainTextExport.h"
#include "LorvaneCore/Export/SubtitleExport.h"

#include <stdexcept>

namespace lorvane::TranscriptExporter {
std::string render(const Transcript& transcript, ExportFormat format, const ExportOptions& options) {
    switch (format) {
        case ExportFormat::markdown: return markdown(transcript, options);
        case ExportFormat::plainText: return plainText(transcript, options);
        case ExportFormat::html: return html(transcript, options);
        // PDF and Word have no text form here, so both throw; writeFile catches Word before render
        // is reached, but PDF reaches this throw.
        case ExportFormat::pdf: throw ExportError(ExportError::Kind::pdfNeedsApplication);
        case ExportFormat::docx: throw ExportError(ExportError::Kind::docxFailed);
        // SRT uses a comma before the milliseconds and has no header line; WebVTT uses a period,
        // starts with the WEBVTT line and escapes its cue text.
        case ExportFormat::srt: return subtitles(transcript, ",", std::nullopt, true, CueText::asSpoken);
        case ExportFormat::vtt: return subtitles(transcript, ".", "WEBVTT\n", false, CueText::webVTTEscaped);
        case ExportFormat::json: return json(transcript);
    }
    // Reached only for a value outside the enumerators, for example one cast from an integer.
    throw std::invalid_argument("unknown export format");
}

void writeFile(const Transcript& transcript, ExportFormat format, const ExportOptions& options,
               const std::filesystem::path& destination) {
    // Word is a zip package written by its own exporter, so it has to bypass render, which would
    // throw docxFailed.
    if (format == ExportFormat::docx) {
        DocxExporter::write(transcript, options, destination);
        return;
    }
    writeExportedFile(render(transcript, format, options), destination);
}

}  // namespace lorvane::TranscriptExporter
