#pragma once

#include "Vokaline/Hub/Download/DownloadUtils.h"

#include <filesystem>
#include <functional>

namespace vokaline {

class AppLogger;

// Runs `load` and, when it fails, repairs the repository's cache once:
// offline (DownloadUtils::enforceOffline) the first error passes on and
// nothing is deleted; otherwise `repositoryFolder` is deleted and `load` runs
// once more, its result or error going to the caller. A bundle compiled for
// another platform (MLModelError compiledForAnotherPlatform) is no damage: its
// error passes on at once and the cache is kept. Every step is logged through
// `logger`, so each model family's repair shows under its own category.
DownloadUtils::LoadedModels loadWithCacheRepair(const AppLogger& logger, const std::filesystem::path& repositoryFolder,
                                                const std::function<DownloadUtils::LoadedModels()>& load);

}  // namespace vokaline
