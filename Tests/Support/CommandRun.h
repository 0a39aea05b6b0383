#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lorvane::testing {

struct CommandRun {
    int status = -1;     // the exit status, or the number of the signal that ended it
    std::string output;  // standard output and standard error together
};

// Runs a program to its end with no input, in this process's environment and
// working directory.
CommandRun runCommand(const std::filesystem::path& executable, std::vector<std::string> arguments);

}  // namespace lorvane::testing
