/*
 * Turns the console's command-line arguments into transcription options. "~" and relative paths
 * are expanded against the given home and current folder. Each option is looked up on its own
 * through hasSwitch and valueAfter, so the export formats follow a fixed table rather than the
 * order typed.
 */
#include "Lorvane/Program/Console/ConsoleTranscriptionOptions.h"

#include "Lorvane/Program/CommandLineArguments.h"

#include <array>
#include <utility>

namespace lorvane {

std::filesystem::path expandedConsolePath(const std::string& typed, const std::filesystem::path& home,
                                          const std::filesystem::path& currentFolder) {
    std::filesystem::path path;
    // Only a bare "~" or a "~/" prefix is expanded; "~user/x" is kept literally and then placed
    // under the current folder as a relative path.
    if (typed == "~") {
        path = home;
    } else if (typed.starts_with("~/")) {
        path = home / typed.substr(2);
    } else {
        path = typed;
    }
    if (path.is_relative()) path = currentFolder / path;
    return path;
}

ConsoleTranscriptionOptions parseConsoleTranscriptionOptions(const std::vector<std::string>& arguments,
                                                             const std::filesystem::path& home,
                                                             const std::filesystem::path& currentFolder) {
    ConsoleTranscriptionOptions options;
    options.speakers = hasSwitch(arguments, "--speakers");
    // --accurate-speakers without --speakers is ignored.
    options.accurateSpeakers = options.speakers && hasSwitch(arguments, "--accurate-speakers");
    if (auto file = valueAfter(arguments, "--glossary")) {
        options.glossaryFile = expandedConsolePath(*file, home, currentFolder);
    }
    options.removeFillerWords = hasSwitch(arguments, "--no-fillers");
    options.polish = hasSwitch(arguments, "--polish");
    if (hasSwitch(arguments, "--summary")) {
        // When valueAfterUnlessSwitch gives none, the template ID is "meeting".
        options.summaryTemplateID = valueAfterUnlessSwitch(arguments, "--summary").value_or("meeting");
    }
    if (auto code = valueAfter(arguments, "--lang")) {
        // An unrecognised language code falls back to automatic detection rather than failing.
        options.language = transcriptionLanguageFromRawValue(*code).value_or(TranscriptionLanguage::automatic);
    }
    static constexpr std::array<std::pair<std::string_view, ExportFormat>, 5> formatOptions = {{
        {"--srt", ExportFormat::srt},
        {"--vtt", ExportFormat::vtt},
        {"--json", ExportFormat::json},
        {"--md", ExportFormat::markdown},
        {"--docx", ExportFormat::docx},
    }};
    // Formats follow the table's order, not the order typed: "--md --srt" exports srt, then
    // markdown. Each table entry is checked once, so the same format is never added twice.
    for (const auto& [option, format] : formatOptions) {
        if (hasSwitch(arguments, option)) options.formats.push_back(format);
    }
    // With no format switch, markdown alone is written.
    if (options.formats.empty()) options.formats.push_back(ExportFormat::markdown);
    if (auto folder = valueAfter(arguments, "--out")) {
        options.outputFolder = expandedConsolePath(*folder, home, currentFolder);
    }
    // Time codes are on unless --no-timecodes is given.
    options.includeTimecodes = !hasSwitch(arguments, "--no-timecodes");
    return options;
}

}  // namespace lorvane
