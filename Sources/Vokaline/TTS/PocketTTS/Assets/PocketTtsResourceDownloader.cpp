/*
 * Keeps a PocketTTS language pack, the Mimi encoder and single voice files in the local cache,
 * fetching from the pocketTts hub repository only what is absent. ensureModels checks the models a
 * precision and placement require. A complete pack only gets a best-effort backfill of
 * bos_before_voice.bin; an incomplete one has its language folder downloaded, minus skipped
 * assets, and then loses one flow-LM bundle chosen by the precision. ensureVoice fetches a missing
 * voice, checks it with the safetensors reader before writing it, and loads it back through
 * PocketTtsConstantsLoader. Paths are rooted at the given directory or at the TTS cache folder.
 */
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.h"

#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/AssetDownloader.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/ModelRegistry.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/ModelPresence.h"
#include "Vokaline/Shared/TtsCacheDirectory.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"

#include <span>
#include <string>

namespace vokaline::PocketTtsResourceDownloader {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view bosBeforeVoiceFile = "bos_before_voice.bin";

const AppLogger& pocketTtsResourceDownloaderLogger() {
    static const AppLogger instance("PocketTtsResourceDownloader");
    return instance;
}

using ModelPresence::isPresent;

// Without a directory, TtsCacheDirectory::ensure() supplies the root; the repository folder itself
// is not created here.
fs::path pocketTtsRepositoryFolder(const std::optional<fs::path>& directory) {
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensure();
    return root / PocketTtsConstants::defaultModelsSubdirectory / repo::folderName(Repo::pocketTts);
}

// The hub's path of a file of the language's constants folder.
std::string constantsPath(PocketTtsLanguage language, std::string_view name) {
    // Hub paths always join with '/', whatever the local separator, as in
    // <repoSubdirectory>/<constantsBinDir>/bos_before_voice.bin.
    return pocket_tts_language::repoSubdirectory(language) + "/" + std::string(ModelNames::PocketTTS::constantsBinDir) +
           "/" + std::string(name);
}

// Resolves the repository-relative path to a URL and fetches the body into memory, passing
// maximumBytes as the size limit; nothing is written to disk here.
std::string fetch(const std::string& path, const std::string& description, std::int64_t maximumBytes) {
    const std::string url = ModelRegistry::resolveModel(repo::remotePath(Repo::pocketTts), path);
    return AssetDownloader::fetchData(url, description, DownloadUtils::sharedSession(),
                                      pocketTtsResourceDownloaderLogger(), {}, maximumBytes);
}

// Pack files the engine never reads: previews, packages of uncompiled models
// and the original numpy constants.
bool shouldSkipAsset(const std::string& path) {
    // A file is skipped when its last component is .DS_Store or verify.wav, when it names or lies
    // inside a .mlpackage, or when any component is exactly "constants". So "fr/constants/x.npy"
    // is skipped and "fr/constants_bin/x.bin" is kept.
    const std::string_view full(path);
    const size_t slash = full.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? full : full.substr(slash + 1);
    if (last == ".DS_Store" || last == "verify.wav") return true;
    if (last.ends_with(".mlpackage")) return true;
    if (full.find(".mlpackage/") != std::string_view::npos) return true;
    size_t start = 0;
    // Every '/'-separated component is tested, the empty one after a trailing '/' included. start
    // reaches size() + 1 after the last component, which ends the loop.
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string_view::npos) end = full.size();
        if (full.substr(start, end - start) == "constants") return true;
        start = end + 1;
    }
    return false;
}

void removeUnusedFlowlmVariant(const fs::path& languageRoot, PocketTtsPrecision keeping, const ItemRemover& remove) {
    // For fp16 the bundle removed is flowlmStepV2File; for every other precision it is
    // flowlmStepFile.
    const std::string name(keeping == PocketTtsPrecision::fp16 ? ModelNames::PocketTTS::flowlmStepV2File
                                                               : ModelNames::PocketTTS::flowlmStepFile);
    const fs::path bundle = languageRoot / name;
    std::error_code error;
    // An error from exists also counts as absent, and the function returns.
    if (!fs::exists(bundle, error)) return;  // whole or not, an unused bundle goes
    // A failure from the custom remover or from remove_all is logged as a warning and never
    // propagates, so the download before it still succeeds.
    try {
        // An empty ItemRemover falls back to removing the whole tree with remove_all.
        if (remove) {
            remove(bundle);
        } else {
            fs::remove_all(bundle);
        }
        pocketTtsResourceDownloaderLogger().info("Removed unused PocketTTS variant on disk: " + name);
    } catch (const std::exception& error) {
        pocketTtsResourceDownloaderLogger().warning("Failed to remove unused PocketTTS variant " + name + ": " +
                                                    error.what());
    }
}

// Fetches the BOS-before-voice vector of a pack cached before it was published.
void ensureBosBeforeVoice(PocketTtsLanguage language, const fs::path& languageRoot) {
    const fs::path constants = languageRoot / ModelNames::PocketTTS::constantsBinDir;
    const fs::path file = constants / bosBeforeVoiceFile;
    // An existing file is kept without its size being checked.
    if (isPresent(file)) return;
    // Creates constants_bin so the write has a folder even when the cached pack lacks one.
    fs::create_directories(constants);
    const std::string raw = pocket_tts_language::rawValue(language);
    pocketTtsResourceDownloaderLogger().info("Backfilling bos_before_voice.bin for cached " + raw + " pack...");
    const std::string bytes =
        fetch(constantsPath(language, bosBeforeVoiceFile), std::string(bosBeforeVoiceFile) + " (" + raw + ")",
              AssetDownloader::defaultFetchLimit);
    // 1024 floats; up to three trailing bytes are ignored when it is read.
    if (bytes.size() < 4096 || bytes.size() > 4099) {
        throw PocketTtsConstantsLoader::LoadError::invalidSize("bos_before_voice", 1024,
                                                               static_cast<std::int64_t>(bytes.size() / 4));
    }
    // Written only after the size check, so a body of the wrong size never reaches the cache.
    AssetDownloader::defaultDataWriter()(bytes, file);
    pocketTtsResourceDownloaderLogger().info("Wrote bos_before_voice.bin (" + std::to_string(bytes.size()) + " bytes)");
}

}  // namespace

fs::path ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                      const DownloadProgressHandler& progressHandler, const ItemRemover& remove) {
    const fs::path repository = pocketTtsRepositoryFolder(directory);
    const std::string subdirectory = pocket_tts_language::repoSubdirectory(language);
    const fs::path languageRoot = repository / subdirectory;
    const std::string raw = pocket_tts_language::rawValue(language);
    const std::string precisionName(caseName(precision));

    // The cache counts only when every required model is present; once one is missing, && skips
    // the remaining isPresent calls.
    bool cached = true;
    for (const std::string& name : ModelNames::PocketTTS::requiredModels(precision, placement)) {
        cached = cached && isPresent(languageRoot / name);
    }
    if (cached) {
        pocketTtsResourceDownloaderLogger().info("PocketTTS " + raw + " (" + precisionName + ") models found in cache");
        // The backfill is best-effort: any std::exception is logged and the cached root is still
        // returned.
        try {
            ensureBosBeforeVoice(language, languageRoot);
        } catch (const std::exception& error) {
            pocketTtsResourceDownloaderLogger().warning(
                "Failed to backfill bos_before_voice.bin for " + raw + ": " + error.what() +
                ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot "
                "voices are unaffected.");
        }
        return languageRoot;
    }

    pocketTtsResourceDownloaderLogger().info("Downloading PocketTTS " + raw + " (" + precisionName +
                                             ") language pack from HuggingFace (" + subdirectory + ")...");
    // Downloads the language subdirectory into the repository folder, with shouldSkipAsset as the
    // filter and progress reported to progressHandler.
    DownloadUtils::downloadSubdirectory(Repo::pocketTts, subdirectory, repository, progressHandler, shouldSkipAsset);
    removeUnusedFlowlmVariant(languageRoot, precision, remove);

    const fs::path stateBundle = languageRoot / ModelNames::PocketTTS::pocketStateFile;
    // Only the aneState placement needs the pocket_state bundle; if it is absent after the
    // download, modelNotFound names the path where it is expected.
    if (placement == PocketTtsModelPlacement::aneState && !isPresent(stateBundle)) {
        throw PocketTTSError::modelNotFound(
            "pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream. "
            "Install the Trial 23 multifunction artifact (tarnwheel bench_pipeline_mlstate, "
            "pocket_flowlm_mf_state.mlmodelc) at " +
            stateBundle.string() + ".");
    }
    return languageRoot;
}

// Unlike the language pack, the encoder sits directly in the repository folder and is shared by
// every language.
fs::path ensureMimiEncoder(const std::optional<fs::path>& directory) {
    const fs::path repository = pocketTtsRepositoryFolder(directory);
    const fs::path encoder = repository / ModelNames::PocketTTS::mimiEncoderFile;
    if (isPresent(encoder)) {
        pocketTtsResourceDownloaderLogger().info("Mimi encoder found in cache");
        return encoder;
    }
    fs::create_directories(repository);
    pocketTtsResourceDownloaderLogger().info("Downloading Mimi encoder for voice cloning...");
    // The encoder's own name is the subdirectory to download, so it lands at the path that was
    // checked; no progress handler or filter is passed.
    DownloadUtils::downloadSubdirectory(Repo::pocketTts, std::string(ModelNames::PocketTTS::mimiEncoderFile),
                                        repository);
    // Presence is checked again after the download, and downloadFailed is thrown when the encoder
    // is still absent.
    if (!isPresent(encoder)) throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
    return encoder;
}

PocketTtsVoiceData ensureVoice(std::string_view name, PocketTtsLanguage language, const fs::path& languageRoot) {
    // The name is cleaned here too, so the presence check and the written file use the same name
    // that loadVoice will look up.
    const std::string cleaned = PocketTtsConstantsLoader::cleanedVoiceName(name);
    if (cleaned.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + std::string(name));
    const std::string fileName = cleaned + ".safetensors";
    const fs::path file = languageRoot / ModelNames::PocketTTS::constantsBinDir / fileName;
    // A cached voice is loaded without fetching; loadVoice gets the raw name and cleans it the
    // same way.
    if (isPresent(file)) return PocketTtsConstantsLoader::loadVoice(name, languageRoot);

    const std::string raw = pocket_tts_language::rawValue(language);
    pocketTtsResourceDownloaderLogger().info("Downloading voice '" + cleaned + "' for " + raw + " from HuggingFace (" +
                                             fileName + ")...");
    // Capped at TtsFileLimits::maximumReadSize, the same bound loadVoice reads with, so a kept
    // file can always be read back.
    const std::string bytes = fetch(constantsPath(language, fileName), cleaned + " voice prompt (" + raw + ")",
                                    static_cast<std::int64_t>(TtsFileLimits::maximumReadSize));
    // A body that is no voice file (an error page answered with 200) is never kept.
    PocketTtsConstantsLoader::voiceSnapshot(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), cleaned);
    // Reached only when voiceSnapshot did not throw. Its result is discarded and the voice is
    // loaded again from disk.
    AssetDownloader::defaultDataWriter()(bytes, file);
    pocketTtsResourceDownloaderLogger().info("Downloaded voice '" + cleaned + "' (" +
                                             std::to_string(bytes.size() / 1024) + " KB)");
    return PocketTtsConstantsLoader::loadVoice(name, languageRoot);
}

}  // namespace vokaline::PocketTtsResourceDownloader
