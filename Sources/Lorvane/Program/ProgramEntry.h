#pragma once

#include "Lorvane/Program/CommandLineArguments.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lorvane {

// What the entry calls: the legacy migration, then one command per switch,
// else the interface start. standard() wires the real commands around the
// interface start it is given (main.cpp passes the window's, so the commands
// themselves need no toolkit); tests put recorders in their place.
struct ProgramCommands {
    std::function<void()> migrate;
    std::function<int()> version;
    std::function<int(const Arguments&)> secretUpdate;
    std::function<int(const Arguments&)> htmlRender;
    std::function<int(const Arguments&)> resummarize;
    std::function<int()> libraryCheck;
    std::function<int(bool install)> update;
    std::function<int(const Arguments&)> glossaryTrial;
    std::function<int()> nameTrial;
    std::function<int(const Arguments&)> telegramCheck;
    std::function<int(const Arguments&)> quoteTrial;
    std::function<int(const std::string& path, const Arguments&)> transcribe;
    using InterfaceStart = std::function<int(const std::vector<std::filesystem::path>& files)>;
    InterfaceStart startInterface;

    static ProgramCommands standard(InterfaceStart startInterface);
};

struct EntryOutcome {
    int status = 0;
    // A switch ran its command, so the process ends with `status` at once;
    // false when the interface ran and has returned.
    bool commandPath = true;
};

// Runs the migration, then the first switch of the fixed order found anywhere
// in `arguments` (the program path first); with none, the interface with the
// file arguments. The one failure of its own, "--transcribe" without a path,
// goes to `errors` with status 2.
EntryOutcome runProgramEntry(const Arguments& arguments, const ProgramCommands& commands, std::FILE* errors = stderr);

// The arguments after the program path that name existing regular files
// (links followed), made absolute, in their order.
std::vector<std::filesystem::path> fileArguments(const Arguments& arguments);

// Ends a command path: drains the log queue, flushes both streams and leaves
// without running static destructors (shared services may still have workers).
[[noreturn]] void endCommandPath(int status);

}  // namespace lorvane
