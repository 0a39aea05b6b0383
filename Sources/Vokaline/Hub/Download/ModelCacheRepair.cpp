/*
 * Retries a model load once after deleting the repository cache. The catch block only decides
 * whether to rethrow. Falling through it reaches the deletion and the second call to load, whose
 * exceptions are not caught here.
 */
#include "Vokaline/Hub/Download/ModelCacheRepair.h"

#include "Platform/CoreML/MLModelError.h"
#include "Vokaline/Shared/AppLogger.h"

#include <system_error>

namespace vokaline {

DownloadUtils::LoadedModels loadWithCacheRepair(const AppLogger& logger, const std::filesystem::path& repositoryFolder,
                                                const std::function<DownloadUtils::LoadedModels()>& load) {
    try {
        return load();
    } catch (const std::exception& firstError) {
        // A bare throw rethrows the original exception object, so the caller sees the runtime's
        // own error type.
        if (coreml::isCompiledForAnotherPlatform(firstError)) {
            logger.warning(std::string("Load failed; the cache is kept: ") + firstError.what());
            throw;
        }
        if (DownloadUtils::enforceOffline.load()) {
            logger.warning(std::string("Offline mode: load failed and re-download blocked. ") + firstError.what());
            throw;
        }
        logger.warning(std::string("First load failed: ") + firstError.what());
    }
    logger.info("Deleting cache and re-downloading\u2026");
    std::error_code error;
    // symlink_status does not follow links, so a dangling link at the folder still counts as
    // present and gets removed.
    const bool existed = std::filesystem::exists(std::filesystem::symlink_status(repositoryFolder, error));
    if (existed) {
        std::filesystem::remove_all(repositoryFolder, error);
        // The existence check and remove_all are not atomic, so the folder can vanish in between.
        // That case is treated as success.
        if (error == std::errc::no_such_file_or_directory) {
            // Gone already: nothing to repair, nothing to say.
        } else if (error) {
            // A failed deletion does not stop the repair: the second load still runs over whatever
            // remains in the folder.
            logger.warning("Failed to delete cache: " + error.message());
            logger.info("Will attempt to overwrite during re-download");
        } else {
            logger.info("Successfully deleted corrupted cache at " + repositoryFolder.string());
        }
    }
    // The second attempt's exception reaches the caller unchanged; there is no third try.
    return load();
}

}  // namespace vokaline
