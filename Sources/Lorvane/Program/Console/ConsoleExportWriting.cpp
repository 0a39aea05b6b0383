/*
 * Writes a console transcription's export files and builds the fixed export options the console
 * uses. For each requested format, writeConsoleExports first compares the target with the source
 * recording and refuses it if they match; otherwise it calls the exporter. A standard exception
 * from the exporter becomes the printed reason. The first failure ends the loop, so later formats
 * are never tried.
 */
#include "Lorvane/Program/Console/ConsoleExportWriting.h"

#include "Lorvane/Program/Console/ConsoleReport.h"
#include "LorvaneCore/Export/ExportEntryPoints.h"
#include "Platform/LocalizedDescription.h"

#include <exception>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace lorvane {

namespace {

// Compares device and inode numbers rather than path text, so a hard link or a differently spelled
// path to the recording still counts as the same file. If either stat call fails, for example
// because the target does not exist yet, the files count as different and writing goes ahead.
bool isSameFile(const std::filesystem::path& target, const std::filesystem::path& source) {
    struct stat targetStatus {};
    struct stat sourceStatus {};
    if (::stat(target.c_str(), &targetStatus) != 0 || ::stat(source.c_str(), &sourceStatus) != 0) return false;
    return targetStatus.st_dev == sourceStatus.st_dev && targetStatus.st_ino == sourceStatus.st_ino;
}

}  // namespace

ExportOptions consoleExportOptions(bool includeTimecodes, bool includeSpeakers) {
    ExportOptions options;
    options.includeTimecodes = includeTimecodes;
    options.includeSpeakers = includeSpeakers;
    options.includeHeader = true;
    options.includeSummary = true;
    options.includeTranscript = true;
    options.title = std::nullopt;
    options.preferReadable = false;
    options.language = InterfaceLanguage::russian;
    return options;
}

bool writeConsoleExports(const Transcript& transcript, const std::vector<ExportFormat>& formats,
                         const ExportOptions& options, const std::filesystem::path& folder, const std::string& stem,
                         const std::filesystem::path& source, std::FILE* output, std::FILE* errors) {
    for (const ExportFormat format : formats) {
        const std::string extension(fileExtension(format));
        const std::filesystem::path file = folder / (stem + "." + extension);
        std::optional<std::string> failure;
        // Checked before the exporter is called, so an export never replaces the recording the
        // transcript was made from.
        if (isSameFile(file, source)) {
            failure = "это исходный файл записи";
        } else {
            try {
                TranscriptExporter::writeFile(transcript, format, options, file);
            } catch (const std::exception& error) {
                // Only std::exception and its subclasses are caught here; any other thrown type
                // leaves this function.
                failure = platform::localizedDescription(error);
            }
        }
        if (failure) {
            printConsoleLines(errors, {"Не удалось записать " + extension + ": " + *failure});
            return false;
        }
        printConsoleLines(output, {"Записано: " + file.string()});
    }
    return true;
}

}  // namespace lorvane
