#pragma once

#include "Vokaline/Hub/Catalogue/PocketTtsModelPlacement.h"
#include "Vokaline/Hub/Catalogue/PocketTtsPrecision.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceData.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsLanguage.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

// Keeps the PocketTTS files in the speech-synthesis cache, fetching what is
// missing from the hub repository: a language pack (below
// <root>/Models/pocket-tts/v2.1/<language>), the Mimi encoder for cloning,
// single voice files and the BOS-before-voice file. Stateless; blocking.
namespace vokaline::PocketTtsResourceDownloader {

// Removes a file or folder with everything in it; throws on failure.
using ItemRemover = std::function<void(const std::filesystem::path&)>;

// The language root with every file the placement needs for the precision.
// A cached pack only gets its BOS-before-voice file fetched when it lacks one
// (a failure there is a warning); otherwise the pack folder is downloaded
// (progress goes to `progressHandler`) and the flow-LM variant the precision
// does not use is removed with `remove`. `directory` is the cache root; none
// takes the speech-synthesis cache folder.
std::filesystem::path ensureModels(PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                   const DownloadProgressHandler& progressHandler = {}, const ItemRemover& remove = {});

// The Mimi encoder bundle in the repository folder, downloaded when missing.
std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& directory);

// A shipped voice of the pack, fetched into its constants folder when
// missing. The fetched bytes are checked as a voice file before they are kept.
PocketTtsVoiceData ensureVoice(std::string_view name, PocketTtsLanguage language,
                               const std::filesystem::path& languageRoot);

}  // namespace vokaline::PocketTtsResourceDownloader
