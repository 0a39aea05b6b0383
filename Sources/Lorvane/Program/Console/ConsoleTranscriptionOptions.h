#pragma once

#include "LorvaneCore/Export/ExportFormat.h"
#include "LorvaneCore/Shared/TranscriptionLanguage.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// What "--transcribe <path>" was asked to do, read from the whole argument
// list. Options are exact, case-sensitive arguments anywhere in the list; one
// given twice counts once, and a value is the argument right after its first
// occurrence. Anything unrecognised is ignored.
struct ConsoleTranscriptionOptions {
    bool speakers = false;                              // --speakers
    bool accurateSpeakers = false;                      // --accurate-speakers, only together with --speakers
    std::optional<std::filesystem::path> glossaryFile;  // --glossary <file>, expanded; none keeps the settings'
    bool removeFillerWords = false;                     // --no-fillers
    bool polish = false;                                // --polish
    std::optional<std::string> summaryTemplateID;       // --summary [id]; "meeting" without one
    TranscriptionLanguage language = TranscriptionLanguage::automatic;  // --lang <code>
    std::vector<ExportFormat> formats;                  // srt, vtt, json, md, docx in that order; md alone by default
    std::optional<std::filesystem::path> outputFolder;  // --out <folder>, expanded; none: the source's folder
    bool includeTimecodes = true;                       // --no-timecodes

    bool needsLanguageModel() const { return polish || summaryTemplateID.has_value(); }
};

// `home` and `currentFolder` expand "~", "~/…" and relative paths.
ConsoleTranscriptionOptions parseConsoleTranscriptionOptions(const std::vector<std::string>& arguments,
                                                             const std::filesystem::path& home,
                                                             const std::filesystem::path& currentFolder);

// "~" and "~/…" become the home folder, a relative path is taken against the
// current folder; nothing is resolved or checked.
std::filesystem::path expandedConsolePath(const std::string& typed, const std::filesystem::path& home,
                                          const std::filesystem::path& currentFolder);

}  // namespace lorvane
