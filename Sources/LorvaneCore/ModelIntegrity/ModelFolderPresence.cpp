/*
 * Answers whether a folder already holds each manifest file, without reading any of them.
 */
#include "LorvaneCore/ModelIntegrity/ModelFolderPresence.h"

#include <algorithm>

namespace lorvane {

bool holdsEveryManifestFile(const std::filesystem::path& folder, const ModelManifest& manifest) {
    // An empty manifest gives false. symlink_status with an error_code does not throw, and a
    // missing or unreadable entry yields a type other than regular, so it counts as absent.
    return !manifest.expectedFiles.empty() &&
           std::all_of(manifest.expectedFiles.begin(), manifest.expectedFiles.end(), [&](const ModelFileDigest& file) {
               std::error_code error;
               return std::filesystem::symlink_status(folder / file.relativePath, error).type() ==
                      std::filesystem::file_type::regular;
           });
}

}  // namespace lorvane
