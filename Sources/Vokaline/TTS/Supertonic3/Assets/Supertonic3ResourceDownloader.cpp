/*
 * Finds or fetches Supertonic3 files on disk. cacheRoot chooses the models folder: the caller's
 * directory or a default folder under the speech cache. ensureModels checks the variant's required
 * files and, when any is missing, downloads the repository into that root; downloadVoiceStyle
 * fetches the single voice file from the voice_styles subdirectory. Each download error is
 * rethrown as Supertonic3Error downloadFailed with a description of the original exception.
 */
#include "Vokaline/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.h"

#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/TtsCacheDirectory.h"
#include "Vokaline/TTS/Shared/CachedFiles.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <exception>

namespace vokaline {

namespace fs = std::filesystem;

namespace {

constexpr char hubName[] = "HuggingFace";
constexpr char voiceStylesFolder[] = "voice_styles";

// The folder name comes from the repository catalogue, so ensureModels and downloadVoiceStyle both
// resolve the same folder.
fs::path supertonic3RepositoryFolder(const fs::path& root) { return root / repo::folderName(Repo::supertonic3); }

}  // namespace

// A function-local static, built on the first call and shared by every later one.
const AppLogger& Supertonic3ResourceDownloader::logger() {
    static const AppLogger instance("Supertonic3ResourceDownloader");
    return instance;
}

// A caller's directory is returned as given and is not created; only the default folder is made,
// and create_directories throws the file system's error when it cannot be.
fs::path Supertonic3ResourceDownloader::cacheRoot(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    const fs::path root = TtsCacheDirectory::ensure() / modelsSubdirectory;
    if (!CachedFiles::isPresent(root)) fs::create_directories(root);
    return root;
}

fs::path Supertonic3ResourceDownloader::ensureModels(const std::optional<fs::path>& directory,
                                                     const std::optional<std::string>& veVariant,
                                                     const DownloadProgressHandler& progress, std::stop_token stop) {
    const fs::path root = cacheRoot(directory);
    const fs::path folder = supertonic3RepositoryFolder(root);
    // Only presence is tested; a file that exists but is damaged counts as cached.
    if (CachedFiles::allPresent(folder, ModelNames::Supertonic3::requiredFiles(veVariant))) {
        logger().info("Supertonic-3 assets found in cache at " + folder.string());
        return folder;
    }
    logger().info(std::string("Downloading Supertonic-3 CoreML assets from ") + hubName + "\u2026");
    try {
        // The repository is downloaded into the root, and the folder computed above is returned
        // without checking its files again.
        DownloadUtils::downloadRepo(Repo::supertonic3, root, veVariant, {}, progress, stop);
    } catch (...) {
        // Any exception, whatever its type, becomes downloadFailed, so callers handle a single
        // error kind.
        throw Supertonic3Error::downloadFailed(describe(std::current_exception()));
    }
    return folder;
}

fs::path Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice voice,
                                                           const std::optional<fs::path>& directory,
                                                           const DownloadProgressHandler& progress,
                                                           std::stop_token stop) {
    const fs::path folder = supertonic3RepositoryFolder(cacheRoot(directory));
    const std::string name = supertonic3_voice::rawValue(voice);
    const std::string relative = supertonic3_voice::fileName(voice);
    const fs::path file = folder / relative;
    // A present file is returned without being read or validated.
    if (CachedFiles::isPresent(file)) {
        logger().info("Supertonic-3 voice " + name + " found in cache");
        return file;
    }
    logger().info("Downloading Supertonic-3 voice " + name + " from " + hubName + "\u2026");
    try {
        DownloadUtils::downloadSubdirectory(
            Repo::supertonic3, voiceStylesFolder, folder, progress,
            [relative](const std::string& path) { return path != relative; }, stop);
    } catch (...) {
        throw Supertonic3Error::downloadFailed("voice " + name + ": " + describe(std::current_exception()));
    }
    // The subdirectory download can succeed without producing this file, so its presence is
    // checked again before returning.
    if (!CachedFiles::isPresent(file))
        throw Supertonic3Error::downloadFailed("voice " + name + " missing after download");
    return file;
}

Supertonic3VoiceStyle Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice voice,
                                                                    const std::optional<fs::path>& directory,
                                                                    const DownloadProgressHandler& progress,
                                                                    std::stop_token stop) {
    return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, progress, stop));
}

}  // namespace vokaline
