#pragma once

#include <filesystem>
#include <string>

// How files are named in log lines: never the whole local path.
namespace lorvane {

// The text under which a file may appear in a log line: its last path
// component, trimmed; "<local path>" when that is empty or "/".
std::string privacySafeLogPath(const std::filesystem::path& path);
// The two known bundle locations are returned whole; anything else as above.
std::string privacySafeBundlePath(const std::string& path);

}  // namespace lorvane
