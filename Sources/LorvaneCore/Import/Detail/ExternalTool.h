#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Running ffmpeg or a link downloader the import's way.
namespace lorvane::import {

struct ToolOutcome {
    int status = 0;      // exit status, or the number of the signal that ended the tool
    std::string errors;  // standard error, trimmed; "" when it is not UTF-8
};

// Starts the tool with exactly these arguments (no shell), standard output to
// /dev/null and standard error into a pipe that is read to its end before the
// wait; input, environment and working folder are the program's. A failed
// start throws std::system_error.
ToolOutcome runCollectingErrors(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// A regular file (links followed) that the current user may execute.
bool isExecutableFile(const std::filesystem::path& path);

// The first 8 characters of a fresh upper-case UUID: unpredictable names in
// the import folder.
std::string freshNamePrefix();

}  // namespace lorvane::import
