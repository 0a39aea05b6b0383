#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Running a system tool the updater's way: a fixed, cleaned environment, both
// output streams in one pipe, read to the end before the wait.
namespace lorvane {

struct ToolResult {
    int status = 0;      // exit status; -1 when the tool could not be started
    std::string output;  // standard output and errors, trimmed; "" when not UTF-8
};

ToolResult runTool(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// The environment a tool gets, built from the current one: HOME, PATH, SHELL,
// TMPDIR, LANG, USER, LOGNAME, __CF_USER_TEXT_ENCODING and the desktop session
// variables that pass the cleaning; nothing else.
std::map<std::string, std::string> systemToolProcessEnvironment(const std::map<std::string, std::string>& current);

// The value when it may be passed on: present, non-empty, without NUL and
// without line breaks (U+000A to U+000D, U+0085, U+2028, U+2029).
std::optional<std::string> sanitizedEnvironmentValue(const std::optional<std::string>& value);

// This process's environment.
std::map<std::string, std::string> currentProcessEnvironment();

}  // namespace lorvane
