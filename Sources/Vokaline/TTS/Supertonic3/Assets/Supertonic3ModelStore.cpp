/*
 * Loads the Supertonic3 CoreML models and hands them out under one mutex. loadIfNeeded checks
 * under the lock, releases it while the downloader makes sure the repository is cached, then takes
 * it again to read the configuration and load each model into locals, committing them only at the
 * end. The accessors take the same lock and throw notInitialized for a model that is absent.
 * vectorEstimator either returns the single model loaded with the others or picks a fixed-length
 * bucket and loads and caches that bucket's model on first use. unload drops every model but keeps
 * the repository folder and the configuration.
 */
#include "Vokaline/TTS/Supertonic3/Assets/Supertonic3ModelStore.h"

#include "Platform/CoreML/MLModel.h"
#include "Platform/Files/FileContents.h"
#include "Platform/FixedText.h"
#include "Platform/JSON/JsonReader.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"
#include "Vokaline/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"

#include <chrono>

namespace vokaline {

namespace fs = std::filesystem;
namespace names = ModelNames::Supertonic3;
using coreml::MLComputeUnits;

namespace {

using Clock = std::chrono::steady_clock;

// The bucketed variant loads no vector estimator up front; its bucket models load later in
// vectorEstimator.
bool isBucketed(const Supertonic3VectorEstimator& option) {
    return option.kind() == Supertonic3VectorEstimator::Kind::aneBucketed;
}

// The quantization's raw value becomes the file-name suffix; with no quantization the file name
// has no suffix.
std::optional<std::string> precisionSuffix(const Supertonic3VectorEstimator& option) {
    if (const auto quantization = option.quantization()) return supertonic3_quantization::rawValue(*quantization);
    return std::nullopt;
}

// A null model means nothing has been loaded yet or unload() has run since, so every accessor
// reports notInitialized.
std::shared_ptr<coreml::MLModel> requiredModel(const std::shared_ptr<coreml::MLModel>& model) {
    if (!model) throw Supertonic3Error::notInitialized();
    return model;
}

}  // namespace

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), veOption_(vectorEstimator) {}

Supertonic3ModelStore::~Supertonic3ModelStore() = default;

// The caller must hold mutex_. A bucketed store counts as loaded without vectorEstimatorModel_, so
// the early return in loadIfNeeded does not wait for any bucket model.
bool Supertonic3ModelStore::isLoadedLocked() const {
    return textEncoderModel_ && durationPredictorModel_ && vocoderModel_ &&
           (isBucketed(veOption_) || vectorEstimatorModel_);
}

// Dynamic variants use the GPU instead of the store's units, bucketed ones the Neural Engine, and
// cpuOnly always stays cpuOnly; e.g. a cpuAndGPU store with the bucketed variant loads its buckets
// on cpuAndNeuralEngine. The return after the switch covers a value outside the enumeration.
MLComputeUnits Supertonic3ModelStore::vectorEstimatorUnits() const {
    switch (veOption_.kind()) {
        case Supertonic3VectorEstimator::Kind::dynamic:
            return computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndGPU;
        case Supertonic3VectorEstimator::Kind::aneBucketed:
            return computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly
                                                            : MLComputeUnits::cpuAndNeuralEngine;
        case Supertonic3VectorEstimator::Kind::fp16Dynamic: return computeUnits_;
    }
    return computeUnits_;
}

// Falls back to config_, which holds the built-in defaults before any load and the last committed
// configuration after one; loadIfNeeded calls this under the lock, so that read is consistent.
Supertonic3Config Supertonic3ModelStore::readConfig(const fs::path& repoDirectory) const {
    const fs::path file = repoDirectory / names::configFile;
    std::error_code ignored;
    if (!fs::exists(file, ignored)) return config_;
    try {
        return Supertonic3Config::fromJSON(
            platform::parseJson(platform::readFileContents(file, TtsFileLimits::maximumReadSize)));
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to decode tts.json (") + error.what() + "); using compile-time defaults");
        return config_;
    }
}

// A missing model folder is reported as modelFileNotFound before the runtime is asked; any other
// load failure becomes corruptedModel carrying the runtime's message.
Supertonic3ModelStore::Model Supertonic3ModelStore::loadModel(const fs::path& repoDirectory,
                                                              const std::string& fileName, MLComputeUnits units) const {
    const fs::path folder = repoDirectory / fileName;
    std::error_code ignored;
    if (!fs::exists(folder, ignored)) throw Supertonic3Error::modelFileNotFound(fileName);
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    Model model;
    try {
        model = coreml::MLModel::load(folder, configuration);
    } catch (const std::exception& error) {
        // A bundle compiled for another platform is not damaged: its own error says what it is.
        if (coreml::isCompiledForAnotherPlatform(error)) throw;
        throw Supertonic3Error::corruptedModel(fileName, error.what());
    }
    logger_.info("Loaded " + folder.filename().string());
    return model;
}

// The first check returns without downloading; the lock is then released so accessors and other
// callers are not blocked while files download.
void Supertonic3ModelStore::loadIfNeeded(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (isLoadedLocked()) return;
    }
    const fs::path folder =
        Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant(), {}, stop);

    // Everything loads into locals and is committed only once every step succeeded.
    std::lock_guard lock(mutex_);
    const Supertonic3Config config = readConfig(folder);
    logger_.info("Loading Supertonic-3 CoreML models from " + folder.string() + "\u2026");
    const auto start = Clock::now();
    Model textEncoder = loadModel(folder, std::string(names::textEncoderFile), computeUnits_);
    Model durationPredictor = loadModel(folder, std::string(names::durationPredictorFile), computeUnits_);
    Model vocoder = loadModel(folder, std::string(names::vocoderFile), computeUnits_);
    Model vectorEstimator;
    if (!isBucketed(veOption_))
        vectorEstimator = loadModel(folder, names::vectorEstimatorFileFor(precisionSuffix(veOption_), std::nullopt),
                                    vectorEstimatorUnits());
    logger_.info("Supertonic-3 models loaded in " +
                 platform::fixedText(std::chrono::duration<double>(Clock::now() - start).count(), 2) + "s");

    // Reached only when every load above succeeded; an exception earlier leaves every field as it
    // was.
    repoDirectory_ = folder;
    config_ = config;
    textEncoderModel_ = std::move(textEncoder);
    durationPredictorModel_ = std::move(durationPredictor);
    vocoderModel_ = std::move(vocoder);
    vectorEstimatorModel_ = std::move(vectorEstimator);
}

std::shared_ptr<coreml::MLModel> Supertonic3ModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    return requiredModel(textEncoderModel_);
}

std::shared_ptr<coreml::MLModel> Supertonic3ModelStore::durationPredictor() const {
    std::lock_guard lock(mutex_);
    return requiredModel(durationPredictorModel_);
}

std::shared_ptr<coreml::MLModel> Supertonic3ModelStore::vocoder() const {
    std::lock_guard lock(mutex_);
    return requiredModel(vocoderModel_);
}

// Picks the first listed bucket at least as long as the latent, so a list in ascending order gives
// the smallest fit: with buckets 128, 256 and 512 a length of 200 gets 256, and the caller pads to
// that length.
Supertonic3ModelStore::VectorEstimatorChoice Supertonic3ModelStore::vectorEstimator(std::int64_t latentLength) {
    std::lock_guard lock(mutex_);
    if (!isBucketed(veOption_)) return {requiredModel(vectorEstimatorModel_), latentLength};
    std::optional<int> bucket;
    for (const int candidate : names::aneBuckets)
        if (latentLength <= candidate) {
            bucket = candidate;
            break;
        }
    if (!bucket)
        throw Supertonic3Error::inferenceFailed(
            "vector_estimator", "latent length " + std::to_string(latentLength) + " exceeds largest ANE bucket " +
                                    std::to_string(names::aneBuckets.back()) + "; use a dynamic VectorEstimator");
    if (const auto found = bucketModels_.find(*bucket); found != bucketModels_.end()) return {found->second, *bucket};
    // repoDirectory_ is set only by a successful load and survives unload(), so after an unload a
    // bucket model can still load from the cached folder.
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    Model model = loadModel(*repoDirectory_, names::vectorEstimatorFileFor(precisionSuffix(veOption_), *bucket),
                            vectorEstimatorUnits());
    // Cached until unload(), so later lengths falling in the same bucket reuse this model without
    // loading it again.
    bucketModels_[*bucket] = model;
    return {std::move(model), *bucket};
}

// Throws notInitialized until the first successful load; unload() does not clear it.
fs::path Supertonic3ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    return *repoDirectory_;
}

// Only builds the path; whether the file exists is not checked here.
fs::path Supertonic3ModelStore::unicodeIndexerURL() const { return repoDir() / names::unicodeIndexerFile; }

Supertonic3Config Supertonic3ModelStore::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

// The bucket cache is cleared with the other models; a later loadIfNeeded reloads them from the
// folder ensureModels returns.
void Supertonic3ModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    durationPredictorModel_.reset();
    vectorEstimatorModel_.reset();
    bucketModels_.clear();
    vocoderModel_.reset();
}

}  // namespace vokaline
