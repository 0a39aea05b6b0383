#include "Lorvane/Program/ProgramEntry.h"

#include "Lorvane/Program/ConsoleStreams.h"
#include "LorvaneCore/Log/Logger.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace lorvane {

EntryOutcome runProgramEntry(const Arguments& arguments, const ProgramCommands& commands, std::FILE* errors) {
    // Migration runs first on every path, --version included, so every command sees migrated
    // settings.
    commands.migrate();
    const auto has = [&arguments](std::string_view name) { return hasSwitch(arguments, name); };
    // The order decides when several switches are given; e.g. --version together with --transcribe
    // runs only the version command.
    if (has("--version")) return {commands.version()};
    if (has("--set-llm-key") || has("--set-telegram-token")) return {commands.secretUpdate(arguments)};
    if (has("--render-html")) return {commands.htmlRender(arguments)};
    if (has("--resummarize")) return {commands.resummarize(arguments)};
    if (has("--check-library")) return {commands.libraryCheck()};
    // Either switch reaches the update command; install is true only when --install-update is
    // present.
    if (has("--check-update") || has("--install-update")) return {commands.update(has("--install-update"))};
    if (has("--try-glossary")) return {commands.glossaryTrial(arguments)};
    if (has("--try-name")) return {commands.nameTrial()};
    if (has("--telegram-check")) return {commands.telegramCheck(arguments)};
    if (has("--try-quote")) return {commands.quoteTrial(arguments)};
    // Unlike the switches, --transcribe takes the argument right after its first occurrence as the
    // path, passed as it is even if it looks like another switch.
    const auto transcribe = std::find(arguments.begin(), arguments.end(), "--transcribe");
    if (transcribe != arguments.end()) {
        if (std::next(transcribe) == arguments.end()) {
            writeLine(errors, "--transcribe требует путь к файлу");
            return {2};
        }
        return {commands.transcribe(*std::next(transcribe), arguments)};
    }
    // With no switch, the status comes back with commandPath false, since the interface has
    // already run and returned.
    return {commands.startInterface(fileArguments(arguments)), false};
}

std::vector<std::filesystem::path> fileArguments(const Arguments& arguments) {
    std::vector<std::filesystem::path> files;
    // Index 0 is the program path and is skipped.
    for (size_t index = 1; index < arguments.size(); ++index) {
        std::error_code error;
        // Missing paths, folders and unreadable entries are all skipped without a message; e.g. a
        // folder named on the command line is ignored.
        if (!std::filesystem::is_regular_file(arguments[index], error)) continue;
        std::filesystem::path absolute = std::filesystem::absolute(arguments[index], error);
        // If absolute() fails, the file is dropped rather than kept as a relative path.
        if (!error) files.push_back(std::move(absolute));
    }
    return files;
}

void endCommandPath(int status) {
    Logger::shared().flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit skips atexit handlers and static destructors, so the flushes above are the only
    // draining done before the process ends.
    std::_Exit(status);
}

}  // namespace lorvane
