#pragma once

#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneStage.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneVariant.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace coreml {
class MLModel;
}

namespace vokaline {

class KokoroAneVocab;
class KokoroAneVoicePack;
class MandarinCustomLexicon;
class MandarinG2P;
class MandarinG2pwModel;

// What one Kokoro variant loads from disk: the seven stage models (each on its
// stage's compute units), the phoneme vocabulary and the voice packs asked for.
// Loads lazily, through the resource downloader, and all or nothing: the store
// is either empty or holds the models, the vocabulary and the default voice.
// Safe to share between threads; the lock is released while files download.
class KokoroAneModelStore {
public:
    // Reads nothing. With no directory the downloader's default models folder is used.
    KokoroAneModelStore(std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                        KokoroAneVariant variant);
    ~KokoroAneModelStore();

    // Makes sure the stage models, the vocabulary and the variant's default
    // voice pack are loaded; returns at once when they are. Any failure leaves
    // the store as it was (empty), so a later call loads again.
    void loadIfNeeded(std::stop_token stop = {});

    // Throw KokoroAneError modelNotLoaded (the stage's bundle name, or
    // "vocab.json") when nothing is loaded; never load.
    std::shared_ptr<coreml::MLModel> model(KokoroAneStage stage) const;
    std::shared_ptr<const KokoroAneVocab> vocabulary() const;

    // The voice's pack, fetched and read on first request and kept until
    // cleanup(). Before a load: KokoroAneError modelNotLoaded.
    std::shared_ptr<const KokoroAneVoicePack> voicePack(const std::string& name, std::stop_token stop = {});

    // The seven models and the vocabulary are loaded.
    bool isLoaded() const;

    // Forgets everything loaded (the Mandarin front end too, but not its custom
    // lexicon); a later load reads the cache on disk again.
    void cleanup();

    // The Mandarin front end, built on first request from the dictionary, the
    // word-cutting tables and the g2pW model (both optional: left out with a
    // log line when they cannot be had) and kept; a copy is returned. Throws
    // KokoroAneError inputProcessingFailed for another variant,
    // modelNotLoaded before a load, or the dictionary's fetch, read or parse
    // error (nothing is kept, so a later call tries again).
    MandarinG2P mandarinG2PPipeline(std::stop_token stop = {});
    // The user's Mandarin pronunciations, for the front end built or to be built.
    void setMandarinCustomLexicon(const MandarinCustomLexicon& lexicon);

    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    const KokoroAneComputeUnits& computeUnits() const { return computeUnits_; }
    KokoroAneVariant variant() const { return variant_; }

    // The load step on a repository folder at hand: the seven models in stage
    // order, then the vocabulary, then the default voice pack, committed
    // together. Used by loadIfNeeded once the downloader has the folder.
    void loadFrom(const std::filesystem::path& repoDirectory, std::stop_token stop = {});

private:
    using Models = std::map<KokoroAneStage, std::shared_ptr<coreml::MLModel>>;

    bool isLoadedLocked() const;
    Models loadModels(const std::filesystem::path& repoDirectory) const;
    std::shared_ptr<const KokoroAneVoicePack> readVoicePack(const std::string& name,
                                                            const std::filesystem::path& repoDirectory,
                                                            std::stop_token stop) const;
    // The g2pW model of the repository folder, or null (logged) when it cannot be loaded.
    std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repoDirectory,
                                                           std::stop_token stop) const;

    const AppLogger logger_{"KokoroAneModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const KokoroAneComputeUnits computeUnits_;
    const KokoroAneVariant variant_;

    mutable std::mutex mutex_;
    Models models_;
    std::shared_ptr<const KokoroAneVocab> vocab_;
    std::map<std::string, std::shared_ptr<const KokoroAneVoicePack>> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::unique_ptr<MandarinG2P> mandarinG2P_;
    std::shared_ptr<const MandarinCustomLexicon> mandarinCustomLexicon_;
};

}  // namespace vokaline
