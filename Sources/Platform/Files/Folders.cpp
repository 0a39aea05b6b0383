/*
 * Builds the user's and the program's folder paths from environment variables, falling back to
 * paths under home(); only makePrivateTemporary touches the disk.
 */
#include "Platform/Files/Folders.h"

#include "Platform/Bundle.h"
#include "Platform/Files/PrivateFiles.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform::folders {

namespace {

// An XDG variable counts only when it holds an absolute path.
fs::path fromVariable(const char* name, const fs::path& fallback) {
    const char* value = std::getenv(name);
    // A relative value is ignored, so XDG_CACHE_HOME=cache gives home()/.cache.
    if (value && value[0] == '/') return fs::path(value);
    return fallback;
}

}  // namespace

fs::path home() {
    // HOME counts when it is set and non-empty, absolute or not; failing that, the password entry
    // for the real user id is used, and "/" when both are missing.
    if (const char* value = std::getenv("HOME"); value && value[0] != '\0') return value;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

fs::path dataHome() { return fromVariable("XDG_DATA_HOME", home() / ".local" / "share"); }
fs::path stateHome() { return fromVariable("XDG_STATE_HOME", home() / ".local" / "state"); }
fs::path cacheHome() { return fromVariable("XDG_CACHE_HOME", home() / ".cache"); }
fs::path configHome() { return fromVariable("XDG_CONFIG_HOME", home() / ".config"); }
fs::path temporary() { return fromVariable("TMPDIR", "/tmp"); }
fs::path documents() { return fromVariable("XDG_DOCUMENTS_DIR", home() / "Documents"); }

fs::path applicationSupport() { return dataHome() / bundle::folderName; }
fs::path logs() { return stateHome() / bundle::folderName / "Logs"; }
fs::path caches() { return cacheHome() / bundle::folderName; }
fs::path defaults() { return configHome() / bundle::folderName / "defaults"; }

fs::path privateTemporary() { return caches() / "tmp"; }

fs::path makePrivateTemporary() {
    fs::path folder = privateTemporary();
    createPrivateDirectories(folder, 0700);
    // createPrivateDirectories leaves an existing folder as it is, and mkdir's mode is cut by the
    // umask, so the mode is set to exactly 0700 here.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    return folder;
}

}  // namespace platform::folders
