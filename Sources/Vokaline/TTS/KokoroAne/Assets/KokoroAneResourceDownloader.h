#pragma once

#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneVariant.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace vokaline {

class AppLogger;

// Makes sure every file the Kokoro engine and its front ends read lies in the
// models folder (~/.cache/vokaline/Models unless a folder is given), fetching
// only what is missing from the hub. Files already present are never checked
// or replaced. Stateless; every operation blocks the calling thread, and a
// stop request on the token ends its transfer.
class KokoroAneResourceDownloader {
public:
    static constexpr char modelsSubdirectory[] = "Models";

    // Category "KokoroAneResourceDownloader".
    static const AppLogger& logger();

    // The given folder, else the speech-synthesis cache folder + "Models".
    static std::filesystem::path modelsDirectory(const std::optional<std::filesystem::path>& directory);

    // The variant's repository folder, downloading the whole set unless every
    // required file is there. Hub errors are passed on unchanged.
    static std::filesystem::path ensureModels(KokoroAneVariant variant,
                                              const std::optional<std::filesystem::path>& directory = std::nullopt,
                                              const DownloadProgressHandler& progress = {}, std::stop_token stop = {});

    // The shared G2P models in <models>/kokoro.
    static void ensureG2PAssets(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                const DownloadProgressHandler& progress = {}, std::stop_token stop = {});

    // The voice pack's file below the repository folder, fetched when absent.
    // The name keeps only letters, numbers and "_"; a name with none of them
    // is KokoroAneError downloadFailed. A fetched pack of the wrong size is
    // KokoroAneError invalidVoicePack and nothing is written.
    static std::filesystem::path ensureVoicePack(const std::string& voice, const std::filesystem::path& repoDirectory,
                                                 KokoroAneVariant variant, std::stop_token stop = {});

    // The Mandarin dictionary files in <repo>/g2p; the first failure is passed
    // on (files fetched before it stay).
    static std::filesystem::path ensureMandarinG2P(const std::filesystem::path& repoDirectory,
                                                   std::stop_token stop = {});
    // The Jieba HMM tables in <repo>/g2p, or none (logged) when any is unavailable.
    static std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory,
                                                                       std::stop_token stop = {});
    // The g2pW folder <repo>/g2pw when its text files and its bundle are there,
    // or none (logged). The bundle itself comes only with the model set.
    static std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory,
                                                                   std::stop_token stop = {});

    // The folder <models>/kokoro holding "us_lexicon_cache.json", or none
    // (logged) when it cannot be had.
    static std::optional<std::filesystem::path> ensureEnglishLexicon(
        const std::optional<std::filesystem::path>& directory = std::nullopt, std::stop_token stop = {});
};

}  // namespace vokaline
