#pragma once

#include "LorvaneCore/Shared/SpeechModelProfile.h"

#include <filesystem>
#include <future>
#include <optional>

namespace lorvane {

// Where the speech package keeps its models, and the rules under which the
// application deletes a model cache folder: only a folder that provably lies
// inside the package's support folder, reached through plain folders.

// The override when given, else ${XDG_DATA_HOME:-~/.local/share}/Vokaline.
std::optional<std::filesystem::path> resolvedVokalineSupportDirectory(
    const std::optional<std::filesystem::path>& override = std::nullopt);

// Lexically (links are not resolved), `directory` lies strictly below the
// support folder and the rest of its path has no empty, "." or ".." piece (so a
// trailing "/" fails).
bool isSafeSpeechModelCacheDirectory(
    const std::filesystem::path& directory,
    const std::optional<std::filesystem::path>& vokalineSupportDirectory = std::nullopt);

// The containment rule, and the support folder and every step from it down to
// `directory` exist as real folders (no link at any level).
bool isExistingSpeechModelCacheDirectorySafeForRemoval(
    const std::filesystem::path& directory,
    const std::optional<std::filesystem::path>& vokalineSupportDirectory = std::nullopt);

// Something exists at `path` and, not following a final link, it is a folder.
bool isExistingPlainDirectory(const std::filesystem::path& path);

// Deletes a model cache folder with its contents. A folder outside the support
// folder throws SpeechModelCacheError (-3) at once, before the disk is touched.
// The rest runs on a worker: the future gives false when nothing is there,
// throws SpeechModelCacheError (-4) when the folder fails the plain-folder rule,
// and otherwise gives true once the folder is gone (a deletion failure is a
// std::filesystem::filesystem_error). Links inside the folder are removed, never followed.
std::future<bool> removeSpeechModelCacheDirectory(const std::filesystem::path& directory);

// <support>/Models, and the profile's repository folder below it.
std::filesystem::path speechModelCacheBaseDirectory();
std::filesystem::path speechModelCacheDirectory(SpeechModelProfile profile);
// Anything (a link included) exists at the profile's cache path.
bool speechModelCacheExists(SpeechModelProfile profile);

}  // namespace lorvane
