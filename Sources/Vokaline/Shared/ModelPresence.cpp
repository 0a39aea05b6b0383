/*
 * Checks whether model cache entries exist on disk, looking inside bundle folders for their
 * program.
 */
#include "Vokaline/Shared/ModelPresence.h"

#include "Platform/CoreML/MLModel.h"

namespace vokaline::ModelPresence {

namespace fs = std::filesystem;

bool isBundleName(std::string_view name) { return name.ends_with(".mlmodelc") || name.ends_with(".mlpackage"); }

bool isPresent(const fs::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as existing; a failed lookup
    // yields no status and counts as absent.
    if (!fs::exists(fs::symlink_status(path, error))) return false;
    if (!isBundleName(path.filename().string())) return true;
    // A bundle folder without its program is what a cut-off download leaves.
    return !fs::is_directory(path, error) || coreml::MLModel::holdsProgram(path);
}

// An empty set counts as all present.
bool allPresent(const fs::path& folder, const std::set<std::string>& names) {
    for (const std::string& name : names)
        if (!isPresent(folder / name)) return false;
    return true;
}

}  // namespace vokaline::ModelPresence
