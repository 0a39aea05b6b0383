// Fetching a multilingual variant folder from the hub, and mending a cached
// vocabulary whose blank token was exported twice.
#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Shared/DecimalInteger.h"
#include "Vokaline/Shared/ModelPresence.h"
#include "Vokaline/Shared/PathExists.h"

#include <array>
#include <nlohmann/json.hpp>

namespace vokaline {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

// A vocabulary larger than this is not one the check reads.
constexpr std::uintmax_t maximumVocabularyBytes = 64 * 1024 * 1024;

// Uses the error_code overload, so a failed removal is silently dropped and nothing throws.
void removeIgnoringFailure(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// A variant folder a load can use: its metadata, vocabulary and two leading
// bundles, and no bundle of the loader's left without its program (as a
// download cut off inside it leaves one).
bool holdsWholeVariant(const fs::path& variantFolder) {
    // The four core files are required. Each of the six optional bundles may be absent, but one
    // whose folder exists without passing isPresent marks the variant as incomplete.
    if (!ModelPresence::allPresent(variantFolder,
                                   {"metadata.json", "tokenizer.json", "preprocessor.mlmodelc", "encoder.mlmodelc"}))
        return false;
    for (const char* name : {"decoder", "joint", "decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint",
                             "joint_noencproj_batched"}) {
        const fs::path bundle = variantFolder / (std::string(name) + ".mlmodelc");
        if (pathExists(bundle) && !ModelPresence::isPresent(bundle)) return false;
    }
    return true;
}

void downloadVariantFiles(const std::string& subPath, const fs::path& repositoryFolder,
                          const DownloadProgressHandler& progressHandler) {
    // The variant is used through its compiled bundles; packages are never fetched.
    const auto skipPackages = [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; };
    DownloadUtils::downloadSubdirectory(Repo::nemotronMultilingual, subPath, repositoryFolder, progressHandler,
                                        skipPackages);
}

// Moves the corrupt vocabulary aside and fetches it again; the old file comes back when the fetch fails.
void repairVocabulary(const fs::path& variantFolder, const std::string& subPath, const fs::path& repositoryFolder,
                      const DownloadProgressHandler& progressHandler, const AppLogger& logger) {
    const fs::path vocabulary = variantFolder / "tokenizer.json";
    const fs::path backup = variantFolder / "tokenizer.json.corrupt";
    logger.warning("Cached tokenizer.json at " + vocabulary.string() +
                   " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
    // A stale backup is cleared first, so the rename below has a free target. That rename has no
    // error_code and throws on failure, before anything is fetched.
    removeIgnoringFailure(backup);
    fs::rename(vocabulary, backup);
    try {
        // The whole variant subdirectory is fetched again, not only tokenizer.json.
        downloadVariantFiles(subPath, repositoryFolder, progressHandler);
    } catch (const std::exception& error) {
        std::error_code ignored;
        // On failure the backup is restored with errors ignored, and the cached file stays in use.
        fs::rename(backup, vocabulary, ignored);
        logger.warning(std::string("Could not re-download tokenizer.json (") + error.what() +
                       "); keeping the cached copy");
        return;
    }
    removeIgnoringFailure(backup);
    logger.info("Repaired tokenizer.json for " + subPath);
}

}  // namespace

// The code is lowercased and matched by prefix. "en-US" or "FR" gives "latin", while "ja" or an
// empty code gives "multilingual".
std::string Manager::languageDirectory(std::string_view languageCode) {
    const std::string lowered = platform::lowercasedLocaleIndependent(std::string(languageCode));
    static constexpr std::array<std::string_view, 6> latinPrefixes = {"en", "es", "fr", "it", "pt", "de"};
    for (const auto prefix : latinPrefixes)
        if (lowered.starts_with(prefix)) return "latin";
    return "multilingual";
}

// The vocabulary must be a JSON object of id to piece; any non-string value returns false. The
// check is true when "<blank>" sits under a decimal key other than the metadata's blankIdx.
// Example: blankIdx 1024 with "<blank>" under both "0" and "1024" gives true through "0".
// Non-decimal keys are skipped.
bool Manager::tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath, const fs::path& metadataPath) {
    try {
        const auto config = NemotronMultilingualStreamingConfig::fromMetadata(metadataPath);
        const nlohmann::json vocabulary =
            platform::parseJson(platform::readFileContents(tokenizerPath, maximumVocabularyBytes));
        if (!vocabulary.is_object()) return false;
        for (const auto& [key, piece] : vocabulary.items())
            if (!piece.is_string()) return false;
        for (const auto& [key, piece] : vocabulary.items()) {
            if (piece.get_ref<const std::string&>() != "<blank>") continue;
            const auto id = parseDecimalInteger(key);
            if (id && *id != config.blankIdx) return true;
        }
    } catch (const std::exception&) {
        // An unreadable metadata or vocabulary file is not evidence of the duplicate.
    }
    return false;
}

fs::path Manager::downloadVariant(const std::string& languageCode, int64_t chunkMs, const std::optional<fs::path>& to,
                                  const DownloadProgressHandler& progressHandler) {
    const AppLogger logger("NemotronMultilingualStreaming");
    // Example: "fr" with 160 gives "latin/160ms" under the repository folder.
    const std::string subPath = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path root = to ? *to : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path repositoryFolder = root / repo::folderName(Repo::nemotronMultilingual);
    const fs::path variantFolder = repositoryFolder / subPath;

    if (holdsWholeVariant(variantFolder)) {
        if (!tokenizerHasCorruptBlankEntry(variantFolder / "tokenizer.json", variantFolder / "metadata.json")) {
            logger.info("Using cached multilingual variant at " + variantFolder.string());
            return variantFolder;
        }
        // The same folder is returned whether or not the repair succeeded, since repairVocabulary
        // restores the old file on failure.
        repairVocabulary(variantFolder, subPath, repositoryFolder, progressHandler, logger);
        return variantFolder;
    }
    logger.info("Downloading multilingual variant " + subPath + " (.mlmodelc only)...");
    // The folder is returned without checking it again after the download.
    downloadVariantFiles(subPath, repositoryFolder, progressHandler);
    return variantFolder;
}

SharedNemotronMultilingualModels Manager::downloadAndPreloadShared(
    const std::string& languageCode, int64_t chunkMs, const std::optional<fs::path>& to,
    std::optional<coreml::MLModelConfiguration> configuration, const DownloadProgressHandler& progressHandler) {
    // The folder is resolved or fetched first, then the shared models are preloaded from it with
    // the given configuration.
    const fs::path folder = downloadVariant(languageCode, chunkMs, to, progressHandler);
    return preloadShared(folder, std::move(configuration));
}

}  // namespace vokaline
