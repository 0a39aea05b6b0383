/*
 * Tests whether something exists at a path, or at every name in a folder; an empty set of names
 * passes.
 */
#include "Vokaline/TTS/Shared/CachedFiles.h"

namespace vokaline::CachedFiles {

bool isPresent(const std::filesystem::path& path) {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link counts as present; any error reads
    // as absent.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

bool allPresent(const std::filesystem::path& folder, const std::set<std::string>& names) {
    for (const std::string& name : names)
        if (!isPresent(folder / name)) return false;
    return true;
}

}  // namespace vokaline::CachedFiles
