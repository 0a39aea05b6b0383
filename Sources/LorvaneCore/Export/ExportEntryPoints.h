#pragma once

#include "LorvaneCore/Export/ExportFormat.h"

#include <filesystem>
#include <string>

namespace lorvane {
class Transcript;
struct ExportOptions;
}  // namespace lorvane

namespace lorvane::TranscriptExporter {

// The document of one format as text. Throws ExportError pdfNeedsApplication
// for PDF (only the running application prints it, from the HTML page) and
// docxFailed for Word (a zip package, only ever written to a file); the JSON
// encoder's error is passed on.
std::string render(const Transcript& transcript, ExportFormat format, const ExportOptions& options);

// Writes the document of one format to `destination`, replacing any file
// there: Word through the Word exporter, every other format as the UTF-8 text
// of render, atomically, so a failed write leaves an earlier file untouched.
// PDF throws pdfNeedsApplication and writes nothing. Errors pass unchanged;
// nothing is logged here.
void writeFile(const Transcript& transcript, ExportFormat format, const ExportOptions& options,
               const std::filesystem::path& destination);

}  // namespace lorvane::TranscriptExporter
