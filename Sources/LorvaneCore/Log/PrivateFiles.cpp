/*
 * Appends to user-private files and names paths in log lines without their folders; it also gives
 * the application data folder, made 0700 on demand. The append opens with O_APPEND so every write
 * lands at the current end, checks the opened descriptor rather than the path, and narrows the
 * mode before writing.
 */
#include "LorvaneCore/Log/PrivateFiles.h"

#include "LorvaneCore/Shared/Constants.h"
#include "LorvaneCore/Shared/UnicodeText.h"
#include "Platform/Files/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lorvane {

void appendPrivateLogData(std::string_view bytes, const fs::path& file) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    // The mode only applies when the file is created; O_CLOEXEC keeps the descriptor out of any
    // child process.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, PRIVATE_LOG_FILE_MODE);
    if (descriptor < 0) throw currentPosixError();
    // Closes the descriptor on every way out, including the throws of the checks and the write
    // below.
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    // The check is made on the open descriptor, so it covers the very file the bytes will go to.
    validateSingleLinkRegularFileDescriptor(descriptor);
    // An existing file with a wider mode is narrowed back to 0600 before anything is written to
    // it.
    if (::fchmod(descriptor, PRIVATE_LOG_FILE_MODE) != 0) throw currentPosixError();
    writeAllData(bytes, descriptor);
}

fs::path applicationSupportDirectory() {
    const fs::path folder = platform::folders::dataHome() / APP_SUPPORT_DIR_NAME;
    platform::createPrivateDirectories(folder, 0700);
    return folder;
}

namespace {

// The last component as a file URL names it: trailing slashes do not count,
// and the root is "/".
std::string lastPathComponent(const std::string& path) {
    if (path.empty()) return {};
    // For "/a/b//" the last non-slash is the "b", the slash before it starts the component, giving
    // "b"; "///" has no non-slash and gives "/".
    const auto end = path.find_last_not_of('/');
    if (end == std::string::npos) return "/";
    const auto start = path.rfind('/', end);
    return path.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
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
