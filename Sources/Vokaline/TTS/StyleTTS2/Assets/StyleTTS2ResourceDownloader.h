#pragma once

#include "Vokaline/Hub/Download/DownloadTypes.h"

#include <filesystem>
#include <optional>

namespace vokaline {

class AppLogger;

// Makes sure the files of the StyleTTS2 engine lie in the cache, fetching only
// what is missing from the hub: the eight default bundles (flat in
// <base>/styletts2), the two bundles of a token-length bucket, the English G2P
// files (<base>/kokoro) and the English lexicon (always below the default
// cache root). <base> is the caller's folder, else ~/.cache/vokaline/Models.
// Files present are never checked or replaced. Stateless; every operation
// blocks the calling thread. Failures of a fetch are StyleTTS2Error
// downloadFailed; a cache folder that cannot be made throws the file system's
// error unchanged.
class StyleTTS2ResourceDownloader {
public:
    // Category "StyleTTS2ResourceDownloader".
    static const AppLogger& logger();

    // The StyleTTS2 folder, downloading the repository unless all eight
    // default bundles are there. A given folder is not created here.
    static std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path>& directory,
                                                     const DownloadProgressHandler& progress = {});

    // The missing bundles of bucket T (64, 128 or 256) from the repository
    // root into the StyleTTS2 folder, in name order, stopping at the first
    // failure. Any other T is StyleTTS2Error noBucketAvailable.
    static void ensureBucket(int tokenBucket, const std::filesystem::path& folder);

    // The three G2P files in <base>/kokoro.
    static void ensureG2PAssets(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                const DownloadProgressHandler& progress = {});

    // The folder of "us_lexicon_cache.json" below the default cache root,
    // fetched (at most the lexicon reader's size limit) when absent.
    static std::filesystem::path ensureLexiconCache();

private:
    static std::filesystem::path defaultCacheRoot();
};

}  // namespace vokaline
