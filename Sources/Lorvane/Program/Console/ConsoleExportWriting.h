#pragma once

#include "LorvaneCore/Export/ExportFormat.h"
#include "LorvaneCore/Export/ExportOptions.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace lorvane {

class Transcript;

// The export options of the console: time codes as asked, speaker names only
// after a speaker pass, header, summary and transcript on, no title, the
// paragraphs rather than a readable text, Russian texts.
ExportOptions consoleExportOptions(bool includeTimecodes, bool includeSpeakers);

// Writes one file per format, in order, as folder/stem.extension, printing
// "Записано: <path>" to `output` after each. The first failure prints
// "Не удалось записать <extension>: <reason>" to `errors` and stops: files
// already written stay and later formats are not tried. A target that is the
// source recording itself (same device and inode) is refused before writing.
// Returns whether every file was written.
bool writeConsoleExports(const Transcript& transcript, const std::vector<ExportFormat>& formats,
                         const ExportOptions& options, const std::filesystem::path& folder, const std::string& stem,
                         const std::filesystem::path& source, std::FILE* output, std::FILE* errors);

}  // namespace lorvane
