/*
 * Turns a console run's argument list into ConsoleTranscriptionOptions. A flag counts wherever it
 * appears, and a valued option takes the element right after its first occurrence. Typed paths are
 * expanded against the home and current folders. Arguments the code does not know are ignored.
 */
#include "Lorvane/Console/ConsoleTranscriptionOptions.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lorvane {

namespace {

bool has(const std::vector<std::string>& arguments, std::string_view option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

// The value is taken as it stands, even when it is another option: "--out --srt" gives a folder
// named "--srt". An option that is the last argument has no value.
std::optional<std::string> valueOf(const std::vector<std::string>& arguments, std::string_view option) {
    auto found = std::find(arguments.begin(), arguments.end(), option);
    if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
    return *std::next(found);
}

}  // namespace

// Only a lone "~" or a leading "~/" means home, so "~user" stays a relative name. Any relative
// result is joined to currentFolder: "notes" typed in /work gives /work/notes.
std::filesystem::path expandedConsolePath(const std::string& typed, const std::filesystem::path& home,
                                          const std::filesystem::path& currentFolder) {
    std::filesystem::path path;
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
    options.speakers = has(arguments, "--speakers");
    // The accurate speaker pass only counts when --speakers is also given.
    options.accurateSpeakers = options.speakers && has(arguments, "--accurate-speakers");
    if (auto file = valueOf(arguments, "--glossary")) {
        options.glossaryFile = expandedConsolePath(*file, home, currentFolder);
    }
    options.removeFillerWords = has(arguments, "--no-fillers");
    options.polish = has(arguments, "--polish");
    if (has(arguments, "--summary")) {
        auto id = valueOf(arguments, "--summary");
        // A bare "--summary", or one followed by another option, falls back to "meeting". For
        // example, "--summary --srt" gives "meeting", while "--summary standup" gives "standup".
        options.summaryTemplateID = id && !id->starts_with("--") ? *id : std::string("meeting");
    }
    if (auto code = valueOf(arguments, "--lang")) {
        // A code that transcriptionLanguageFromRawValue does not recognise gives automatic.
        options.language = transcriptionLanguageFromRawValue(*code).value_or(TranscriptionLanguage::automatic);
    }
    static constexpr std::array<std::pair<std::string_view, ExportFormat>, 5> formatOptions = {{
        {"--srt", ExportFormat::srt},
        {"--vtt", ExportFormat::vtt},
        {"--json", ExportFormat::json},
        {"--md", ExportFormat::markdown},
        {"--docx", ExportFormat::docx},
    }};
    // Formats follow this table's order, not the order of the arguments. A repeated flag still
    // adds its format only once.
    for (const auto& [option, format] : formatOptions) {
        if (has(arguments, option)) options.formats.push_back(format);
    }
    // Markdown is the format when none was asked for.
    if (options.formats.empty()) options.formats.push_back(ExportFormat::markdown);
    if (auto folder = valueOf(arguments, "--out")) {
        options.outputFolder = expandedConsolePath(*folder, home, currentFolder);
    }
    // Timecodes are on unless --no-timecodes is given.
    options.includeTimecodes = !has(arguments, "--no-timecodes");
    return options;
}

}  // namespace lorvane
