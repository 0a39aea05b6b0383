#pragma once

#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Voice.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace vokaline {

class AppLogger;
struct Supertonic3VoiceStyle;

// Keeps the Supertonic3 repository ("supertonic-3") in a models folder: the
// caller's directory as given, else the speech-synthesis cache folder +
// "Models". Only missing files are fetched; files present are never checked.
// Stateless; every operation blocks the calling thread.
class Supertonic3ResourceDownloader {
public:
    static constexpr char modelsSubdirectory[] = "Models";

    // Category "Supertonic3ResourceDownloader".
    static const AppLogger& logger();

    // The repository folder, after downloading the variant's required files
    // unless all are present. Download failures (the offline switch among
    // them) are Supertonic3Error downloadFailed; a default folder that cannot
    // be made throws the file system's error.
    static std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                              const std::optional<std::string>& veVariant,
                                              const DownloadProgressHandler& progress = {}, std::stop_token stop = {});

    // The voice's file, "voice_styles/<V>.json" in the repository folder,
    // fetched alone when absent. Failures: downloadFailed "voice <V>: …", or
    // "voice <V> missing after download" when the hub has no such file.
    static std::filesystem::path downloadVoiceStyle(
        Supertonic3Voice voice, const std::optional<std::filesystem::path>& directory = std::nullopt,
        const DownloadProgressHandler& progress = {}, std::stop_token stop = {});

    // downloadVoiceStyle, then Supertonic3VoiceStyle::load; errors pass unchanged.
    static Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice,
                                                const std::optional<std::filesystem::path>& directory = std::nullopt,
                                                const DownloadProgressHandler& progress = {},
                                                std::stop_token stop = {});

    // The caller's directory, or the default models folder (made when missing).
    static std::filesystem::path cacheRoot(const std::optional<std::filesystem::path>& directory);
};

}  // namespace vokaline
