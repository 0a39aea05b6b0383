/*
 * Fetches missing StyleTTS2 bundles, G2P files and the lexicon into the cache. Each operation
 * first checks what is present and downloads only when something is missing. Every network step
 * runs inside fetching, which rewraps any exception as StyleTTS2Error downloadFailed with a
 * context prefix; folder creation runs outside it and throws unchanged. The default cache root is
 * created on demand and used whenever the caller gives no directory; the lexicon always lives
 * below it.
 */
#include "Vokaline/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"

#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/AssetDownloader.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/ModelRegistry.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/TtsCacheDirectory.h"
#include "Vokaline/TTS/Shared/CachedFiles.h"
#include "Vokaline/TTS/Shared/LexiconAssetCache.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Error.h"

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace vokaline {

namespace fs = std::filesystem;
using CachedFiles::allPresent;
using CachedFiles::isPresent;

namespace {

// Runs a fetch; any failure becomes downloadFailed(prefix + its description).
void fetching(const std::string& prefix, const std::function<void()>& fetch) {
    // Catches everything, including exceptions not derived from std::exception, so callers only
    // see downloadFailed; describe supplies the text of whatever was thrown.
    try {
        fetch();
    } catch (...) {
        throw StyleTTS2Error::downloadFailed(prefix + describe(std::current_exception()));
    }
}

}  // namespace

const AppLogger& StyleTTS2ResourceDownloader::logger() {
    // A function-local static built on the first call, so every operation logs under one category.
    static const AppLogger instance("StyleTTS2ResourceDownloader");
    return instance;
}

fs::path StyleTTS2ResourceDownloader::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    // Created on first use, so checks and downloads always have a folder to work in.
    if (!isPresent(root)) fs::create_directories(root);
    return root;
}

fs::path StyleTTS2ResourceDownloader::ensureDefaultModels(const std::optional<fs::path>& directory,
                                                          const DownloadProgressHandler& progress) {
    const fs::path base = directory ? *directory : defaultCacheRoot();
    const fs::path folder = base / repo::folderName(Repo::styletts2);
    // With every required bundle present there is no network access; a single missing file
    // triggers a download of the whole repository into base.
    if (allPresent(folder, ModelNames::StyleTTS2::requiredModels())) {
        logger().info("StyleTTS2 default models found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
    // The empty prefix makes the downloader's own description the whole message. A bundle still
    // missing after this download is reported later by the store's loader as modelFileNotFound.
    fetching("", [&] { DownloadUtils::downloadRepo(Repo::styletts2, base, std::nullopt, {}, progress); });
    return folder;
}

void StyleTTS2ResourceDownloader::ensureBucket(int tokenBucket, const fs::path& folder) {
    const ModelNameSet names = ModelNames::StyleTTS2::bucketModels(tokenBucket);
    // An unknown bucket size has no names, so T=100 throws here before any file is checked.
    if (names.empty()) throw StyleTTS2Error::noBucketAvailable(tokenBucket);
    std::vector<std::string> missing;
    for (const std::string& name : names)
        if (!isPresent(folder / name)) missing.push_back(name);
    if (missing.empty()) return;
    const std::string bucket = std::to_string(tokenBucket);
    logger().info("Fetching StyleTTS2 bucket T=" + bucket + " (" + std::to_string(missing.size()) + " bundles)");
    // One subdirectory download per missing bundle, each failure naming its bucket and bundle; the
    // first failure stops the loop and leaves bundles fetched earlier in place.
    for (const std::string& name : missing)
        fetching("bucket T=" + bucket + " bundle " + name + " \u2014 ",
                 [&] { DownloadUtils::downloadSubdirectory(Repo::styletts2, name, folder); });
}

void StyleTTS2ResourceDownloader::ensureG2PAssets(const std::optional<fs::path>& directory,
                                                  const DownloadProgressHandler& progress) {
    const fs::path base = directory ? *directory : defaultCacheRoot();
    // Only the G2P files in base/kokoro are checked, and the download requests the "g2p-only"
    // variant of the kokoro repository.
    if (allPresent(base / repo::folderName(Repo::kokoro), ModelNames::G2P::requiredModels())) return;
    logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026");
    fetching("kokoro G2P assets: ", [&] { DownloadUtils::downloadRepo(Repo::kokoro, base, "g2p-only", {}, progress); });
}

fs::path StyleTTS2ResourceDownloader::ensureLexiconCache() {
    const fs::path folder = defaultCacheRoot() / repo::folderName(Repo::kokoro);
    // Created unconditionally so the file has a folder to land in; a failure here throws the file
    // system's error, since it runs outside fetching.
    fs::create_directories(folder);
    const std::string name = LexiconAssetCache::fileName;
    const fs::path file = folder / name;
    if (isPresent(file)) return folder;
    fetching(name + ": ", [&] {
        // The last field passes the lexicon reader's size limit, so the download is held to what
        // the reader will accept.
        const AssetDownloader::Descriptor descriptor{
            name,
            ModelRegistry::resolveModel(repo::remotePath(Repo::kokoro), name),
            file,
            true,
            AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter()),
            static_cast<std::int64_t>(TtsFileLimits::maximumReadSize)};
        AssetDownloader::ensure(descriptor, DownloadUtils::sharedSession(), logger());
    });
    return folder;
}

}  // namespace vokaline
