/*
 * Makes sure the files Kokoro speech synthesis needs are in the cache folder, fetching from the
 * hub only what is missing: a variant's model repository, the shared G2P assets, single voice
 * packs, Mandarin dictionary, jieba HMM and g2pW files, and the English lexicon. Each method
 * checks presence first, so repeated calls do no network work once files are cached. Whole
 * repositories go through DownloadUtils::downloadRepo, single files through fetchFile with a size
 * limit and optional body check. Required assets let errors propagate; the jieba, g2pW and lexicon
 * methods log and return none instead.
 */
#include "Vokaline/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"

#include "Platform/UnicodeText.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Download/AssetDownloader.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/ModelRegistry.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/TtsCacheDirectory.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.h"
#include "Vokaline/TTS/Shared/CachedFiles.h"
#include "Vokaline/TTS/Shared/LexiconAssetCache.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"

#include <array>
#include <exception>
#include <functional>
#include <string_view>

namespace vokaline {

namespace fs = std::filesystem;
using CachedFiles::allPresent;
using CachedFiles::isPresent;

namespace {

// Both dictionary files are required by ensureMandarinG2P and lie in the same remote folder as the
// jieba files.
constexpr std::array<std::string_view, 2> mandarinDictionaryAssets = {"pinyin_phrases.bin", "pinyin_single.bin"};
constexpr std::array<std::string_view, 3> jiebaHmmAssets = {"jieba_hmm_start.bin", "jieba_hmm_trans.bin",
                                                            "jieba_hmm_emit.bin"};
// Only these text files are fetched for g2pW; the bundle named below is checked for but never
// downloaded here.
constexpr std::array<std::string_view, 2> g2pwTextAssets = {"vocab.txt", "POLYPHONIC_CHARS.txt"};
constexpr char mandarinAssetsRemoteFolder[] = "ANE-zh/assets";
constexpr char g2pwRemoteFolder[] = "ANE-zh/g2pw";
constexpr char g2pwBundle[] = "g2pw.mlmodelc";

// Built once on first use from the kokoro repository's remote path, and used both to resolve URLs
// and in log lines.
const std::string& hubRepository() {
    static const std::string repository = repo::remotePath(Repo::kokoro);
    return repository;
}

// Whole kilobytes, rounded down: 1536 bytes reads as "1".
std::string kilobytes(std::size_t bytes) { return std::to_string(bytes / 1024); }

// Fetches one hub file whole, lets `check` refuse the body, writes it
// atomically and returns its size.
std::size_t fetchFile(const std::string& remotePath, const std::string& label, const fs::path& destination,
                      std::int64_t maximumBytes, std::stop_token stop,
                      const std::function<void(const std::string&)>& check = {}) {
    const std::string url = ModelRegistry::resolveModel(hubRepository(), remotePath);
    const std::string body = AssetDownloader::fetchData(url, label, DownloadUtils::sharedSession(),
                                                        KokoroAneResourceDownloader::logger(), stop, maximumBytes);
    // check runs before the write, so a body it rejects by throwing never reaches the destination.
    if (check) check(body);
    AssetDownloader::defaultDataWriter()(body, destination);
    return body.size();
}

// Fetches each missing asset of a table into `folder`; `announce` gives the
// line logged before a fetch, if any. The first failure is thrown.
template <std::size_t N>
void fetchMissingAssets(const std::array<std::string_view, N>& names, const fs::path& folder,
                        const std::string& remoteFolder, const std::string& labelPrefix,
                        const std::function<std::string(const std::string&)>& announce,
                        const std::function<void(const std::string& name)>& onFailure, std::stop_token stop) {
    const auto& logger = KokoroAneResourceDownloader::logger();
    // Names are fetched in table order, and the first failure aborts the rest, leaving earlier
    // files cached.
    for (const std::string_view entry : names) {
        const std::string name(entry);
        const fs::path destination = folder / name;
        // Files already present are skipped, so a retry fetches only what is still missing.
        if (isPresent(destination)) continue;
        if (announce) logger.info(announce(name));
        try {
            const std::size_t size = fetchFile(remoteFolder + "/" + name, labelPrefix + name, destination,
                                               static_cast<std::int64_t>(TtsFileLimits::maximumReadSize), stop);
            logger.info("Cached " + name + " (" + kilobytes(size) + " KB)");
        } catch (...) {
            // onFailure only records which name failed; the exception is rethrown unchanged for
            // the caller to handle.
            if (onFailure) onFailure(name);
            throw;
        }
    }
}

std::string errorText(const std::exception& error) { return error.what(); }

// The voice name with only letters, numbers and "_" kept, character by character.
std::string sanitizedVoiceName(const std::string& voice) {
    std::string kept;
    // Filtering goes per character by its first scalar, so "af_heart" is kept whole while "../af
    // heart" becomes "afheart", keeping path separators out of the file name.
    for (const std::string_view character : platform::splitIntoCharacters(voice)) {
        const char32_t first = platform::firstScalar(character);
        if (first == U'_' || platform::isLetter(first) || platform::isNumeric(first)) kept += character;
    }
    return kept;
}

}  // namespace

const AppLogger& KokoroAneResourceDownloader::logger() {
    // One logger shared by every method and helper here, created on first use.
    static const AppLogger instance("KokoroAneResourceDownloader");
    return instance;
}

fs::path KokoroAneResourceDownloader::modelsDirectory(const std::optional<fs::path>& directory) {
    // An explicit directory is used as given; otherwise the models subdirectory under
    // TtsCacheDirectory::ensure() is used.
    if (directory) return *directory;
    return TtsCacheDirectory::ensure() / modelsSubdirectory;
}

fs::path KokoroAneResourceDownloader::ensureModels(KokoroAneVariant variant, const std::optional<fs::path>& directory,
                                                   const DownloadProgressHandler& progress, std::stop_token stop) {
    const fs::path models = modelsDirectory(directory);
    const Repo repository = kokoro_ane_variant::repo(variant);
    const fs::path repoDirectory = models / repo::folderName(repository);
    const std::string variantName = kokoro_ane_variant::rawValue(variant);
    // The download is skipped only when every required model name is present in the repository
    // folder; a single missing file triggers downloadRepo.
    if (allPresent(repoDirectory, ModelNames::getRequiredModelNames(repository, std::nullopt))) {
        logger().info("Kokoro models (" + variantName + ") found in cache at " + repoDirectory.string());
        return repoDirectory;
    }
    logger().info("Downloading Kokoro models (" + variantName + ") from HuggingFace...");
    // repoDirectory is returned after the download whatever it holds; downloadRepo's errors pass
    // through.
    DownloadUtils::downloadRepo(repository, models, std::nullopt, {}, progress, stop);
    return repoDirectory;
}

void KokoroAneResourceDownloader::ensureG2PAssets(const std::optional<fs::path>& directory,
                                                  const DownloadProgressHandler& progress, std::stop_token stop) {
    const fs::path models = modelsDirectory(directory);
    // The G2P check looks in the kokoro repository folder whatever variant is in use, and
    // "g2p-only" is handed to downloadRepo when a file is missing.
    if (allPresent(models / repo::folderName(Repo::kokoro), ModelNames::G2P::requiredModels())) return;
    logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    DownloadUtils::downloadRepo(Repo::kokoro, models, "g2p-only", {}, progress, stop);
}

fs::path KokoroAneResourceDownloader::ensureVoicePack(const std::string& voice, const fs::path& repoDirectory,
                                                      KokoroAneVariant variant, std::stop_token stop) {
    const std::string name = sanitizedVoiceName(voice);
    // A name with no letters, digits or underscores cannot form a file name and is refused.
    if (name.empty()) throw KokoroAneError::downloadFailed("Invalid voice name: " + voice);
    // Some variants keep packs under "voices/": "af_heart" becomes "voices/af_heart.bin",
    // otherwise "af_heart.bin".
    const std::string relative = (kokoro_ane_variant::useVoicesSubdir(variant) ? "voices/" : "") + name + ".bin";
    const fs::path destination = repoDirectory / relative;
    if (isPresent(destination)) return destination;
    // The parent folder is created before fetching since "voices/" may not exist yet.
    fs::create_directories(destination.parent_path());

    logger().info("Downloading voice pack '" + name + "' (" + kokoro_ane_variant::rawValue(variant) +
                  ") from HuggingFace...");
    const std::string remote = repo::subPath(kokoro_ane_variant::repo(variant)).value_or("") + "/" + relative;
    // The expected pack size serves as the byte limit, and checkByteCount vets the body before it
    // is written.
    const std::size_t size =
        fetchFile(remote, name + " voice pack", destination, static_cast<std::int64_t>(KokoroAneVoicePack::fileSize),
                  stop, [](const std::string& body) { KokoroAneVoicePack::checkByteCount(body.size()); });
    logger().info("Downloaded voice pack '" + name + "' (" + kilobytes(size) + " KB)");
    return destination;
}

// Mandarin dictionary files are required: any fetch or folder error propagates to the caller.
fs::path KokoroAneResourceDownloader::ensureMandarinG2P(const fs::path& repoDirectory, std::stop_token stop) {
    const fs::path folder = repoDirectory / "g2p";
    fs::create_directories(folder);
    fetchMissingAssets(
        mandarinDictionaryAssets, folder, mandarinAssetsRemoteFolder, "Mandarin G2P asset ",
        [](const std::string& name) {
            return "Downloading Mandarin G2P asset '" + name + "' from " + hubRepository() + "/" +
                   mandarinAssetsRemoteFolder + "/...";
        },
        {}, stop);
    return folder;
}

std::optional<fs::path> KokoroAneResourceDownloader::ensureMandarinJiebaHmm(const fs::path& repoDirectory,
                                                                            std::stop_token stop) {
    const fs::path folder = repoDirectory / "g2p";
    try {
        fs::create_directories(folder);
    } catch (const std::exception& error) {
        logger().warning("Could not create jieba HMM cache dir: " + errorText(error));
        return std::nullopt;
    }
    // failed holds the name of the asset whose fetch threw, for the warning below.
    std::string failed;
    try {
        fetchMissingAssets(
            jiebaHmmAssets, folder, mandarinAssetsRemoteFolder, "jieba HMM asset ",
            [](const std::string& name) {
                return "Downloading jieba HMM asset '" + name + "' from " + hubRepository() + "/" +
                       mandarinAssetsRemoteFolder + "/...";
            },
            [&failed](const std::string& name) { failed = name; }, stop);
    } catch (const std::exception& error) {
        logger().warning("Jieba HMM asset '" + failed + "' unavailable (" + errorText(error) +
                         "); HMM segmentation disabled.");
        return std::nullopt;
    }
    return folder;
}

std::optional<fs::path> KokoroAneResourceDownloader::ensureMandarinG2pw(const fs::path& repoDirectory,
                                                                        std::stop_token stop) {
    const fs::path folder = repoDirectory / "g2pw";
    try {
        fs::create_directories(folder);
    } catch (const std::exception& error) {
        logger().info("g2pW assets unavailable (could not create cache dir: " + errorText(error) + ")");
        return std::nullopt;
    }
    std::string failed;
    try {
        fetchMissingAssets(
            g2pwTextAssets, folder, g2pwRemoteFolder, "Mandarin g2pW asset ", {},
            [&failed](const std::string& name) { failed = name; }, stop);
    } catch (const std::exception& error) {
        // A failed text asset is reported at info level and gives none, so Mandarin G2P goes on
        // with the dictionaries alone.
        logger().info("g2pW asset '" + failed + "' unavailable (" + errorText(error) +
                      ") \u2014 Mandarin G2P will run dict-only");
        return std::nullopt;
    }
    const fs::path bundle = folder / g2pwBundle;
    // The bundle must already be present; unlike the text files it is not fetched here, and
    // without it the folder is not returned.
    if (!isPresent(bundle)) {
        logger().info("g2pW CoreML bundle missing at " + bundle.string() + " \u2014 Mandarin G2P will run dict-only");
        return std::nullopt;
    }
    return folder;
}

std::optional<fs::path> KokoroAneResourceDownloader::ensureEnglishLexicon(const std::optional<fs::path>& directory,
                                                                          std::stop_token stop) {
    // Every step, including resolving the models folder, sits inside one try, so any
    // std::exception becomes a warning and none.
    try {
        const fs::path folder = modelsDirectory(directory) / repo::folderName(Repo::kokoro);
        fs::create_directories(folder);
        const fs::path destination = folder / LexiconAssetCache::fileName;
        // An already present lexicon returns the folder without touching the network.
        if (isPresent(destination)) return folder;
        AssetDownloader::Descriptor descriptor{
            LexiconAssetCache::fileName,
            ModelRegistry::resolveModel(hubRepository(), LexiconAssetCache::fileName),
            destination,
            true,
            AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter()),
            static_cast<std::int64_t>(TtsFileLimits::maximumReadSize)};
        // The descriptor carries the same maximumReadSize limit as other single-file fetches, and
        // its writer is the default data writer.
        AssetDownloader::ensure(descriptor, DownloadUtils::sharedSession(), logger(), stop);
        return folder;
    } catch (const std::exception& error) {
        logger().warning("English lexicon cache unavailable (" + errorText(error) +
                         ") \u2014 falling back to BART G2P only");
        return std::nullopt;
    }
}

}  // namespace vokaline
