/*
 * Finds the build folder by walking up from the running executable to the nearest CMakeCache.txt,
 * and the source folder by reading the cache. Each is found once and cached. Joined paths are kept
 * in a process-wide map so callers get a pointer that stays valid. Any failure aborts with a
 * message.
 */
#include "BuildFolders.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace lorvane::testing {
namespace {

[[noreturn]] void giveUp(const std::string& why) {
    std::fprintf(stderr, "build folders: %s\n", why.c_str());
    std::abort();
}

fs::path findBuildFolder() {
    std::error_code error;
    // Linux names the running executable through this link.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) giveUp("cannot read /proc/self/exe: " + error.message());
    for (fs::path folder = executable.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (fs::is_regular_file(folder / "CMakeCache.txt", error)) return folder;
        // The root is its own parent, so without this the loop would never end there.
        if (folder == folder.root_path()) break;
    }
    giveUp("no CMakeCache.txt in any folder above " + executable.string());
}

// The source tree CMake recorded in the build folder's cache.
fs::path findSourceFolder(const fs::path& buildFolder) {
    // Only the text after this key is taken as the source path.
    constexpr std::string_view key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    std::ifstream cache(buildFolder / "CMakeCache.txt");
    for (std::string line; std::getline(cache, line);) {
        if (line.starts_with(key)) return fs::path(line.substr(key.size()));
    }
    giveUp("no source folder in " + (buildFolder / "CMakeCache.txt").string());
}

// Function-local statics run their initialiser once, even with many threads, and reuse the result.
const fs::path& buildFolder() {
    static const fs::path folder = findBuildFolder();
    return folder;
}

const fs::path& sourceFolder() {
    static const fs::path folder = findSourceFolder(buildFolder());
    return folder;
}

// Joined paths live as long as the process, so callers may keep the pointer
// (as they would a string literal); map nodes never move.
const char* keep(const fs::path& base, const char* relative) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::string> joined;
    const std::lock_guard lock(mutex);
    // The key holds the base as well, so the same relative name joined to the build and to the
    // source folder makes two entries.
    auto [entry, added] = joined.try_emplace({base.string(), relative});
    if (added) {
        const std::string_view tail = relative;
        // For example, "" or "." gives the base itself, and "data/x" gives the base with "/data/x"
        // added.
        entry->second = (tail.empty() || tail == ".") ? base.string() : (base / tail).string();
    }
    return entry->second.c_str();
}

}  // namespace

const char* buildFolderPath(const char* relative) { return keep(buildFolder(), relative); }
const char* sourceFolderPath(const char* relative) { return keep(sourceFolder(), relative); }

}  // namespace lorvane::testing
