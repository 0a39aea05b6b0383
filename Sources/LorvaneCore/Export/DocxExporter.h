#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lorvane {
class Transcript;
struct ExportOptions;
}  // namespace lorvane

// The transcript as a Word document: a minimal Office Open XML package whose
// one document part carries direct formatting on every paragraph. Every fixed
// text is Russian; of the options only includeHeader, includeSummary,
// includeTimecodes and includeSpeakers are read.
namespace lorvane::DocxExporter {

enum class Style { title, heading, body, meta, speaker };

// One paragraph of one run in the given style; the text is escaped and
// cleared of characters that XML forbids.
std::string paragraph(std::string_view text, Style style);

// The whole "word/document.xml" part.
std::string documentPart(const Transcript& transcript, const ExportOptions& options);

// Writes the .docx to `destination`. Throws ExportError (docxFailed) when the
// archive cannot be packed and platform::PosixError when the file cannot be
// written; in both cases an earlier file at `destination` is left untouched.
void write(const Transcript& transcript, const ExportOptions& options, const std::filesystem::path& destination);

// Packs the package parts around `documentXML` and writes the archive through
// a hidden temporary sibling that is renamed over `destination` only once the
// archive is complete. Same errors as write.
void writeArchive(std::string_view documentXML, const std::filesystem::path& destination);

}  // namespace lorvane::DocxExporter
