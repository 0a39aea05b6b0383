#pragma once

#include "LorvaneCore/ModelIntegrity/ModelFileDigest.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// Checks a downloaded model folder against a manifest before the recognizer is
// loaded from it: every expected file must be a plain regular file with exactly
// its SHA-256 digest, and the strict folders may hold nothing else. Checks are
// synchronous, read the disk afresh and change nothing on it. Failures are
// ModelIntegrityError, except a read error while hashing (std::system_error).
class ModelIntegrity {
public:
    // Called on the caller's thread after each verified file: (verified so far, expected files).
    using Progress = std::function<void(int verified, int total)>;

    // The hub repository and commit the compiled-in manifest was taken from (named in the log).
    static constexpr std::string_view parakeetV3Repository = "Orrisant/parakeet-tdt-0.6b-v3-coreml";
    static constexpr std::string_view parakeetV3RepositoryCommit = "aed02740059203c4a87495924f685de3722ae9ce";
    static constexpr std::string_view sha256Characters = "0123456789abcdefABCDEF";

    // The 21 files of the Parakeet TDT v3 model and its four compiled-model folders.
    static const ModelManifest& parakeetV3Manifest();

    // The Parakeet TDT v3 model folder against the compiled-in manifest.
    static void verifyParakeetV3Model(const std::filesystem::path& folder, const Progress& onProgress = {});

    // A model folder against a manifest; on success logs
    // "ASR: verified <n> model files from <repository> @ <commit>".
    static void verifyModel(const std::filesystem::path& folder, const ModelManifest& manifest,
                            std::string_view repository, std::string_view commit, const Progress& onProgress = {});

    // The general check. Every manifest row is validated before any file is
    // opened; then each expected file is hashed in order; then each strict
    // folder is walked (hidden entries included, links not followed) for
    // entries the manifest does not name. Entries of the root outside the
    // strict folders are not examined.
    static void verifyFiles(const std::filesystem::path& root, const std::vector<ModelFileDigest>& expectedFiles,
                            const std::vector<std::string>& strictDirectories, const Progress& onProgress = {});

    // The SHA-256 of one regular file as 64 lower-case hexadecimal digits,
    // streamed in 1 MiB reads. A final link is not followed. `relativePath`
    // only names the file in errors.
    static std::string sha256Hex(const std::filesystem::path& file, const std::string& relativePath);
};

}  // namespace lorvane
