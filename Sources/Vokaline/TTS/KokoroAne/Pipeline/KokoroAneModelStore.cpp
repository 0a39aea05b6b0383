/*
 * Loads and keeps one Kokoro variant's resources: a CoreML model per stage, the phoneme vocabulary
 * and voice packs, each handed out as a shared pointer. loadIfNeeded checks under the mutex, asks
 * the resource downloader for the repository folder without it, then runs loadFrom. loadFrom
 * builds the models and vocabulary into locals and reads the default voice pack before committing
 * them all together. Getters read the same mutex-guarded fields and throw modelNotLoaded until
 * that commit. cleanup empties them all except the Mandarin custom lexicon.
 */
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"

#include "Platform/CoreML/MLModel.h"
#include "Platform/Elapsed.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Shared/StringUtils.h"
#include "Vokaline/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"
#include "Vokaline/TTS/KokoroAne/Assets/KokoroAneVocab.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.h"
#include "Vokaline/TTS/Shared/CachedFiles.h"

#include <chrono>
#include <cstdio>

namespace vokaline {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// The custom lexicon starts as an empty one rather than null, so mandarinG2PPipeline can
// dereference it without a check.
KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                         KokoroAneVariant variant)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      variant_(variant),
      mandarinCustomLexicon_(std::make_shared<const MandarinCustomLexicon>(MandarinCustomLexicon::empty())) {}

KokoroAneModelStore::~KokoroAneModelStore() = default;

bool KokoroAneModelStore::isLoadedLocked() const {
    // models_ is only ever replaced by a whole map from loadModels or cleared, so its size is
    // either zero or the full stage count. Voice packs are not part of the test.
    return models_.size() == kokoro_ane_stage::allCases.size() && vocab_ != nullptr;
}

bool KokoroAneModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoadedLocked();
}

// The first check keeps a loaded store from touching the downloader. The download then runs
// without the lock, so other callers are not blocked by it.
void KokoroAneModelStore::loadIfNeeded(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (isLoadedLocked()) return;
    }
    // loadFrom checks again under the lock, because another thread may have finished a load while
    // this one was downloading.
    loadFrom(KokoroAneResourceDownloader::ensureModels(variant_, directory_, {}, stop), stop);
}

// Builds a fresh map and changes no field. The first stage whose bundle folder is absent throws
// modelNotLoaded with that bundle name, and the models loaded so far are dropped. Each stage gets
// the configuration for its own compute units from computeUnits_.forStage.
KokoroAneModelStore::Models KokoroAneModelStore::loadModels(const fs::path& repoDirectory) const {
    logger_.info("Loading 7 KokoroAne CoreML models from " + repoDirectory.string() + "...");
    const auto start = Clock::now();
    Models models;
    for (const auto stage : kokoro_ane_stage::allCases) {
        const std::string bundle(kokoro_ane_stage::bundleName(stage));
        const fs::path folder = repoDirectory / bundle;
        if (!CachedFiles::isPresent(folder)) throw KokoroAneError::modelNotLoaded(bundle);
        const auto stageStart = Clock::now();
        // A failing CoreML load propagates unchanged out of loadFrom, leaving the store empty.
        models[stage] = coreml::MLModel::load(
            folder, MLModelConfigurationUtils::defaultConfiguration(computeUnits_.forStage(stage)));
        logger_.info("  loaded " + bundle + " in " +
                     StringUtils::formatted("%.0f", platform::secondsSince(stageStart) * 1000) + " ms");
    }
    logger_.info("All 7 KokoroAne models loaded in " + StringUtils::formatted("%.2f", platform::secondsSince(start)) +
                 "s");
    return models;
}

void KokoroAneModelStore::loadFrom(const fs::path& repoDirectory, std::stop_token stop) {
    Models models;
    std::shared_ptr<const KokoroAneVocab> vocab;
    {
        // The store is busy while its models load.
        std::lock_guard lock(mutex_);
        // A concurrent load may have committed since the caller's last check; returning here keeps
        // its models instead of loading a second set.
        if (isLoadedLocked()) return;
        models = loadModels(repoDirectory);
        vocab = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(repoDirectory / "vocab.json"));
        logger_.info("Loaded vocab (" + std::to_string(vocab->map().size()) + " entries)");
    }
    // The voice pack is read after the lock is released because ensureVoicePack may download. Only
    // this step takes `stop`; the model and vocabulary loads above do not.
    const std::string defaultVoice(kokoro_ane_variant::defaultVoice(variant_));
    auto pack = readVoicePack(defaultVoice, repoDirectory, stop);

    // Nothing is assigned until every step has succeeded, so a throw anywhere above leaves the
    // store exactly as it was.
    std::lock_guard lock(mutex_);
    models_ = std::move(models);
    vocab_ = std::move(vocab);
    repoDirectory_ = repoDirectory;
    // Caching the default voice here means a first voicePack call for it returns without reading
    // the file again.
    voicePacks_[defaultVoice] = std::move(pack);
}

// Touches no store field, so callers may run it without the mutex; ensureVoicePack may fetch the
// file before it is parsed.
std::shared_ptr<const KokoroAneVoicePack> KokoroAneModelStore::readVoicePack(const std::string& name,
                                                                             const fs::path& repoDirectory,
                                                                             std::stop_token stop) const {
    const fs::path file = KokoroAneResourceDownloader::ensureVoicePack(name, repoDirectory, variant_, stop);
    auto pack = std::make_shared<const KokoroAneVoicePack>(KokoroAneVoicePack::load(file));
    logger_.info("Loaded voice pack '" + name + "'");
    return pack;
}

// The cache is checked first. repoDirectory_ is set only by a successful loadFrom, so before one,
// any name not cached throws.
std::shared_ptr<const KokoroAneVoicePack> KokoroAneModelStore::voicePack(const std::string& name,
                                                                         std::stop_token stop) {
    fs::path repoDirectory;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = voicePacks_.find(name); found != voicePacks_.end()) return found->second;
        if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("voice pack (repo not initialized)");
        repoDirectory = *repoDirectory_;
    }
    // The read runs unlocked. Two first requests for one name may each read the pack; each caller
    // gets its own copy, and the map keeps the one stored last.
    auto pack = readVoicePack(name, repoDirectory, stop);
    std::lock_guard lock(mutex_);
    voicePacks_[name] = pack;
    return pack;
}

// Hands out a shared pointer, so a caller's model stays alive even if cleanup clears the map while
// it is in use.
std::shared_ptr<coreml::MLModel> KokoroAneModelStore::model(KokoroAneStage stage) const {
    std::lock_guard lock(mutex_);
    if (const auto found = models_.find(stage); found != models_.end()) return found->second;
    throw KokoroAneError::modelNotLoaded(std::string(kokoro_ane_stage::bundleName(stage)));
}

std::shared_ptr<const KokoroAneVocab> KokoroAneModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_) throw KokoroAneError::modelNotLoaded("vocab.json");
    return vocab_;
}

// The constant settings and the Mandarin custom lexicon survive. mandarinG2P_ is reset so the next
// front end is built from the next load's folder.
void KokoroAneModelStore::cleanup() {
    std::lock_guard lock(mutex_);
    models_.clear();
    voicePacks_.clear();
    vocab_.reset();
    repoDirectory_.reset();
    mandarinG2P_.reset();
}

}  // namespace vokaline
