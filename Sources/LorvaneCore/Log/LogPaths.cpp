#include "LorvaneCore/Log/LogPaths.h"

#include "LorvaneCore/Text/UnicodeText.h"

namespace fs = std::filesystem;

namespace lorvane {

namespace {

// The last component as a file URL names it: trailing slashes do not count,
// and the root is "/".
std::string lastPathComponent(const std::string& path) {
    if (path.empty()) return {};
    const auto end = path.find_last_not_of('/');
    if (end == std::string::npos) return "/";
    const auto start = path.rfind('/', end);
    return path.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

}  // namespace

std::string privacySafeLogPath(const fs::path& path) {
    const std::string component = trimmedWhitespaceAndNewlines(lastPathComponent(path.string()));
    if (component.empty() || component == "/") return "<local path>";
    return component;
}

std::string privacySafeBundlePath(const std::string& path) {
    if (path == "/Applications/Lorvane.app" || path == "/tmp/Lorvane-dev.app") return path;
    return privacySafeLogPath(path);
}

}  // namespace lorvane
