/*
 * Loads the StyleTTS2 CoreML models and hands them out. loadIfNeeded gets the folder from the
 * downloader, loads the eight base bundles in table order into a local array, and publishes them
 * together with the folder under the mutex; the accessors read the slots under that same mutex.
 * bucketModel serves longer inputs: it looks in its map for the bucket, fetches the bucket's
 * bundles with the lock released, then loads the bundle with the lock held and caches it by
 * bucket. unitsFor lets a cpuOnly store override every placement, and loadBundle turns missing and
 * unloadable bundles into StyleTTS2Error cases.
 */
#include "Vokaline/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.h"

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/TTS/Shared/CachedFiles.h"
#include "Vokaline/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Error.h"

#include <chrono>
#include <cstdio>

namespace vokaline {

namespace fs = std::filesystem;
using coreml::MLComputeUnits;

namespace {

// One base bundle: its file name and the compute units it asks for when the store allows more than
// the CPU.
struct BaseBundle {
    std::string_view name;
    MLComputeUnits placement;
};

// In load order; the placement applies unless the store is cpuOnly.
constexpr std::array<BaseBundle, 8> baseBundles = {{
    {ModelNames::StyleTTS2::textEncoderFile, MLComputeUnits::cpuOnly},
    {ModelNames::StyleTTS2::bertFile, MLComputeUnits::all},
    {ModelNames::StyleTTS2::refEncoderFile, MLComputeUnits::cpuAndGPU},
    {ModelNames::StyleTTS2::fusedDiffusionSamplerFile, MLComputeUnits::all},
    {ModelNames::StyleTTS2::durationPredictorFile, MLComputeUnits::cpuOnly},
    {ModelNames::StyleTTS2::fusedF0nHarSourceFile, MLComputeUnits::cpuOnly},
    {ModelNames::StyleTTS2::decoderPreFile, MLComputeUnits::cpuAndNeuralEngine},
    {ModelNames::StyleTTS2::decoderUpsampleFile, MLComputeUnits::cpuOnly},
}};

}  // namespace

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

StyleTTS2ModelStore::~StyleTTS2ModelStore() = default;

// cpuOnly overrides every placement: a store made with all loads decoderPre on cpuAndNeuralEngine,
// while one made with cpuOnly loads it on cpuOnly.
MLComputeUnits StyleTTS2ModelStore::unitsFor(MLComputeUnits placement) const {
    return computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : placement;
}

std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::loadBundle(const fs::path& folder, const std::string& name,
                                                                 MLComputeUnits placement) const {
    const fs::path bundle = folder / name;
    // Checked before loading, so a bundle absent from the folder is reported as modelFileNotFound
    // with its name rather than as a load failure.
    if (!CachedFiles::isPresent(bundle)) throw StyleTTS2Error::modelFileNotFound(name);
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = unitsFor(placement);
    std::shared_ptr<coreml::MLModel> model;
    try {
        model = coreml::MLModel::load(bundle, configuration);
    } catch (const std::exception& error) {
        // A bundle compiled for another platform is not damaged: its own error says what it is.
        if (coreml::isCompiledForAnotherPlatform(error)) throw;
        // Any other load error becomes corruptedModel, carrying the bundle name and the original
        // error's description; exceptions not derived from std::exception take the same path
        // below.
        throw StyleTTS2Error::corruptedModel(name, describe(std::current_exception()));
    } catch (...) {
        throw StyleTTS2Error::corruptedModel(name, describe(std::current_exception()));
    }
    logger_.info("Loaded " + name);
    return model;
}

void StyleTTS2ModelStore::loadIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        // The text encoder slot stands for all eight, because models_ is only ever replaced or
        // cleared as a whole.
        if (models_[textEncoderSlot]) return;
    }
    // The download runs without the lock, so the accessors stay usable while it runs; two callers
    // may both get here, and the second check below lets only one of them load.
    const fs::path folder = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_);

    std::lock_guard lock(mutex_);
    if (models_[textEncoderSlot]) return;
    logger_.info("Loading StyleTTS2 CoreML models from " + folder.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    // Loaded into a local array first, so a throw from any bundle leaves models_ and
    // repoDirectory_ as they were.
    Models models;
    for (size_t slot = 0; slot < baseBundles.size(); ++slot)
        models[slot] = loadBundle(folder, std::string(baseBundles[slot].name), baseBundles[slot].placement);
    models_ = std::move(models);
    repoDirectory_ = folder;
    // Elapsed seconds with two decimals: 3.4567 s is logged as "3.46s".
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    logger_.info(std::string("StyleTTS2 default models loaded in ") + seconds + "s");
}

std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::baseModel(Slot slot) const {
    std::lock_guard lock(mutex_);
    // A null slot means loadIfNeeded has not yet succeeded, or unload has run since it did.
    if (!models_[slot]) throw StyleTTS2Error::notInitialized();
    return models_[slot];
}

std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::textEncoder() const { return baseModel(textEncoderSlot); }
std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::bert() const { return baseModel(bertSlot); }
std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::refEncoder() const { return baseModel(refEncoderSlot); }
std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::fusedDiffusionSampler() const { return baseModel(samplerSlot); }
std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::durationPredictor() const { return baseModel(durationSlot); }
std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::fusedF0nHarSource() const { return baseModel(f0nSlot); }
std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::decoderPre() const { return baseModel(decoderPreSlot); }
std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::decoderUpsample() const { return baseModel(decoderUpsampleSlot); }

// Returns the first size in bucketTokenSizes, in its stored order, that holds the count; with 64,
// 128 and 256, a count of 100 gives 128 and 300 throws.
int StyleTTS2ModelStore::resolveBucket(int tokenCount) {
    for (const int bucket : StyleTTS2Constants::bucketTokenSizes)
        if (bucket >= tokenCount) return bucket;
    throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::bucketModel(int tokenCount, Slot baseSlot,
                                                                  Buckets StyleTTS2ModelStore::*cache,
                                                                  std::string_view namePrefix) {
    // Short inputs use the base model, which also throws notInitialized when nothing is loaded.
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens) return baseModel(baseSlot);
    const int bucket = resolveBucket(tokenCount);
    fs::path folder;
    {
        std::lock_guard lock(mutex_);
        const Buckets& models = this->*cache;
        // A bucket that is already loaded is returned without touching the disk; otherwise the
        // folder is copied out so the download below can run unlocked.
        if (const auto found = models.find(bucket); found != models.end()) return found->second;
        if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
        folder = *repoDirectory_;
    }
    // Fetches every missing bundle of the bucket, both BERT and sampler, so the other kind's first
    // request finds its file already present.
    StyleTTS2ResourceDownloader::ensureBucket(bucket, folder);
    const std::string name = std::string(namePrefix) + std::to_string(bucket) + ".mlmodelc";
    // The built name must be one of the bucket's catalogued bundles; any other name is refused as
    // noBucketAvailable instead of being loaded.
    if (!ModelNames::StyleTTS2::bucketModels(bucket).contains(name))
        throw StyleTTS2Error::noBucketAvailable(tokenCount);

    std::lock_guard lock(mutex_);
    // Bucket bundles ask for all units, still subject to the cpuOnly override.
    auto model = loadBundle(folder, name, MLComputeUnits::all);
    (this->*cache)[bucket] = model;
    return model;
}

std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::bertModel(int tokenCount) {
    // The member pointer picks which bucket map gets filled; the prefix plus the bucket gives
    // names such as "bert_fp16_t128.mlmodelc".
    return bucketModel(tokenCount, bertSlot, &StyleTTS2ModelStore::bucketBertModels_, "bert_fp16_t");
}

std::shared_ptr<coreml::MLModel> StyleTTS2ModelStore::samplerModel(int tokenCount) {
    return bucketModel(tokenCount, samplerSlot, &StyleTTS2ModelStore::bucketSamplerModels_,
                       "fused_diffusion_sampler_fp16_t");
}

fs::path StyleTTS2ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    return *repoDirectory_;
}

void StyleTTS2ModelStore::unload() {
    std::lock_guard lock(mutex_);
    // With the slots empty, the next loadIfNeeded loads again. repoDirectory_ is kept, so counts
    // above the base limit still fetch and load buckets, while base requests throw notInitialized.
    models_ = {};
    bucketBertModels_.clear();
    bucketSamplerModels_.clear();
}

}  // namespace vokaline
