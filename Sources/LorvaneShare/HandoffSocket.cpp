/*
 * Locates the handoff socket and checks or makes its private folder. handoffSocketPath reads the
 * environment on each call, folderRefusal inspects the folder itself with lstat, and
 * prepareSocketFolder creates a missing folder before running that same check.
 */
#include "LorvaneShare/HandoffSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lorvane::share {

namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

fs::path homeFolder() {
    // An empty HOME falls back to the password entry of the real user, then to "/".
    if (const std::string home = environmentValue("HOME"); !home.empty()) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

}  // namespace

fs::path handoffSocketPath() {
    // A relative value is ignored, and the cache location is used instead.
    if (const std::string runtime = environmentValue("XDG_RUNTIME_DIR");
        !runtime.empty() && fs::path(runtime).is_absolute())
        return fs::path(runtime) / "lorvane" / "open.sock";
    std::string cache = environmentValue("XDG_CACHE_HOME");
    const fs::path cacheHome =
        !cache.empty() && fs::path(cache).is_absolute() ? fs::path(cache) : homeFolder() / ".cache";
    return cacheHome / "Lorvane" / "tmp" / "open.sock";
}

std::optional<std::string> folderRefusal(const fs::path& folder) {
    struct stat status {};
    // lstat looks at a link itself, so the link is refused rather than followed.
    if (::lstat(folder.c_str(), &status) != 0) return folder.string() + ": " + std::strerror(errno);
    if (S_ISLNK(status.st_mode)) return folder.string() + " is a link";
    if (!S_ISDIR(status.st_mode)) return folder.string() + " is not a folder";
    if (status.st_uid != ::geteuid()) return folder.string() + " belongs to another user";
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so 01700 is refused too.
    if ((status.st_mode & 07777) != 0700) return folder.string() + " is not private (mode 0700)";
    return std::nullopt;
}

std::optional<std::string> prepareSocketFolder(const fs::path& folder) {
    std::error_code error;
    // symlink_status treats a dangling link as present, so it reaches folderRefusal and is refused
    // instead of being replaced.
    if (!fs::exists(fs::symlink_status(folder, error))) {
        fs::create_directories(folder.parent_path(), error);
        // EEXIST is tolerated when another process made the folder in between; the check below
        // still applies to it.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return folder.string() + ": " + std::strerror(errno);
        ::chmod(folder.c_str(), 0700);  // the umask may have narrowed it further
    }
    return folderRefusal(folder);
}

}  // namespace lorvane::share
