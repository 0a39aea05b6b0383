/*
 * Loads the unified model set and runs one encoder pass per window for the recognizers built on
 * this base. loadModels checks that every wanted file is in the repository folder, calls
 * downloadRepo when any is absent, and then hands the folder to loadModelsFrom. loadModelsFrom
 * builds the models one at a time and stores each under mutex_. That lock is held only around
 * short swaps, while loading_ keeps loads and cleanup apart. generation_ is bumped whenever the
 * state changes. encode is static and uses only the WindowModels its caller took, so it needs
 * neither lock.
 */
#include "Vokaline/ASR/Parakeet/Unified/UnifiedRecognizerBase.h"

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Detail/StridedColumn.h"
#include "Vokaline/ASR/Parakeet/Tokenizer.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedFeatureProviders.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedMelExtractor.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedRnntDecoder.h"
#include "Vokaline/ASR/Parakeet/VocabularyFileReading.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Shared/ModelPresence.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"

#include <algorithm>
#include <cmath>

namespace vokaline {

namespace fs = std::filesystem;
using coreml::MLComputeUnits;
using coreml::MLModelConfiguration;
using coreml::MLMultiArray;

namespace {

// A default-constructed configuration with only its compute units set; it serves the CPU-only
// networks and the int8 encoder's fallback.
MLModelConfiguration withUnits(MLComputeUnits units) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return configuration;
}

}  // namespace

// Without a configuration, the default comes from MLModelConfigurationUtils for CPU and Neural
// Engine; the flavour is moved in and stays const afterwards.
UnifiedRecognizerBase::UnifiedRecognizerBase(const std::string& category,
                                             const std::optional<MLModelConfiguration>& configuration,
                                             UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision,
                                             Flavour flavour)
    : logger_(category),
      config_(config),
      encoderPrecision_(encoderPrecision),
      mlConfiguration_(configuration
                           ? *configuration
                           : MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine)),
      flavour_(std::move(flavour)) {}

UnifiedRecognizerBase::~UnifiedRecognizerBase() = default;

// loadModelsFrom reads mlConfiguration_ under mutex_, so the getter locks too and returns a copy.
MLModelConfiguration UnifiedRecognizerBase::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

void UnifiedRecognizerBase::setMlConfiguration(const MLModelConfiguration& configuration) {
    std::lock_guard lock(mutex_);
    mlConfiguration_ = configuration;
}

void UnifiedRecognizerBase::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// The shared models are returned as they are and the other three only as present or absent. The
// lock keeps this snapshot consistent with a load that is swapping members.
UnifiedRecognizerBase::Models UnifiedRecognizerBase::loadedModels() const {
    std::lock_guard lock(mutex_);
    return {
        encoder_, decoder_, jointDecision_, tokenizer_ != nullptr, rnntDecoder_ != nullptr, melExtractor_ != nullptr};
}

void UnifiedRecognizerBase::loadModels() { loadModels(std::nullopt); }

void UnifiedRecognizerBase::loadModels(const std::optional<fs::path>& modelsFolder,
                                       const std::optional<MLModelConfiguration>& configuration,
                                       const DownloadProgressHandler& progressHandler) {
    // This is set before any download, so the load that follows uses it.
    if (configuration) setMlConfiguration(*configuration);
    const fs::path models = modelsFolder.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path repository = models / repo::folderName(Repo::parakeetUnified);
    // These are the required names for the flavour's download variant plus its extra files; if any
    // one is missing, downloadRepo is called with that same variant and those extras.
    ModelNameSet wanted = ModelNames::getRequiredModelNames(Repo::parakeetUnified, flavour_.downloadVariant);
    wanted.insert(flavour_.additionalModelNames.begin(), flavour_.additionalModelNames.end());
    if (ModelPresence::allPresent(repository, wanted)) {
        logger_.info(flavour_.usingCached + repository.string());
    } else {
        logger_.info(flavour_.downloadingTo + models.string() + "...");
        DownloadUtils::downloadRepo(Repo::parakeetUnified, models, flavour_.downloadVariant,
                                    flavour_.additionalModelNames, progressHandler);
    }
    // This runs for cached and downloaded folders alike; an exception from downloadRepo ends the
    // call before it.
    loadModelsFrom(repository);
}

// Callers hold mutex_. A window that already copied these pointers into its WindowModels keeps the
// objects alive until it finishes.
void UnifiedRecognizerBase::dropModelsLocked() {
    encoder_.reset();
    decoder_.reset();
    jointDecision_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    melExtractor_.reset();
}

void UnifiedRecognizerBase::loadModelsFrom(const fs::path& folder) {
    // Validation comes before any lock or drop, so an invalid configuration throws with the
    // earlier models still loaded.
    config_.validate();
    std::lock_guard loading(loading_);
    logger_.info(flavour_.loadingFrom + folder.string() + "...");
    MLModelConfiguration encoderConfiguration;
    {
        // Nothing of an earlier folder survives this point, even when the load fails later.
        std::lock_guard lock(mutex_);
        dropModelsLocked();
        // This first bump makes a window that started on the old models stale before any new model
        // is in place.
        ++generation_;
        // An int8 encoder asked to run on MLComputeUnits::all is loaded on CPU and Neural Engine
        // instead; every other case keeps the configured units. The choice is read under the lock
        // because setMlConfiguration writes it there.
        encoderConfiguration =
            encoderPrecision_ == UnifiedEncoderPrecision::int8 && mlConfiguration_.computeUnits == MLComputeUnits::all
                ? withUnits(MLComputeUnits::cpuAndNeuralEngine)
                : mlConfiguration_;
    }
    const MLModelConfiguration cpuOnly = withUnits(MLComputeUnits::cpuOnly);
    // Each model is loaded with no lock held, then stored into the given member under mutex_ and
    // returned. A load that throws leaves that member empty and keeps the ones stored before it.
    const auto store = [&](std::shared_ptr<coreml::MLModel> UnifiedRecognizerBase::*field, const std::string& name,
                           const MLModelConfiguration& configuration) {
        auto model = coreml::MLModel::load(folder / name, configuration);
        std::lock_guard lock(mutex_);
        this->*field = model;
        return model;
    };
    store(&UnifiedRecognizerBase::encoder_, flavour_.encoderFile, encoderConfiguration);
    auto decoder =
        store(&UnifiedRecognizerBase::decoder_, std::string(ModelNames::ParakeetUnified::decoderFile), cpuOnly);
    auto joint = store(&UnifiedRecognizerBase::jointDecision_,
                       std::string(ModelNames::ParakeetUnified::jointDecisionFile), cpuOnly);

    // Read and parse failures are rethrown as ASRError::processingFailed, naming the vocabulary
    // file and the folder.
    auto tokenizer = readingVocabularyFile(folder, ModelNames::ParakeetUnified::vocab, [](const fs::path& file) {
        return std::make_shared<const Tokenizer>(file);
    });
    {
        std::lock_guard lock(mutex_);
        tokenizer_ = tokenizer;
    }
    // The local copies move into the decoder, while decoder_ and jointDecision_ keep their own
    // references from store.
    auto rnntDecoder = std::make_shared<UnifiedRnntDecoder>(std::move(decoder), std::move(joint), config_);
    auto melExtractor = std::make_shared<UnifiedMelExtractor>(config_.melFeatures, flavour_.melWindowSamples);
    {
        std::lock_guard lock(mutex_);
        rnntDecoder_ = std::move(rnntDecoder);
        melExtractor_ = std::move(melExtractor);
        // The second bump happens in the same locked step that publishes the decoder and the
        // extractor, so a window that started while they were null sees a newer generation.
        ++generation_;
    }
    logger_.info(flavour_.loaded);
}

void UnifiedRecognizerBase::cleanup() noexcept {
    // This takes loading_ and then mutex_, the same order loadModelsFrom uses, so a cleanup waits
    // for a running load to finish.
    std::lock_guard loading(loading_);
    std::lock_guard lock(mutex_);
    try {
        // resetLocked needs mutex_ held. Its exception is swallowed because cleanup is noexcept
        // and the models must still be dropped.
        resetLocked();
    } catch (...) {
        // The models go whether or not the decoder could be reset.
    }
    dropModelsLocked();
    logger_.info(flavour_.cleanedUp);
}

UnifiedRecognizerBase::Encoded UnifiedRecognizerBase::encode(const WindowModels& models, std::span<const float> window,
                                                             int64_t validCount) {
    const UnifiedMelExtractor::Features features = models.melExtractor->features(window, validCount);
    const UnifiedEncoderFeatureProvider input(features.mel, features.melLength);
    const auto result = models.encoder->prediction(input);
    auto encoded = multiArrayOutput(*result, "encoder");
    const auto length = multiArrayOutput(*result, "encoder_length");
    if (!encoded || !length) throw ASRError::processingFailed("Unified encoder failed to produce output");
    if (!streaming::isRank3Batch1(*encoded)) streaming::throwUnexpectedOutput("encoder", *encoded);
    // The length must have at least one element of a type that value() can read.
    if (length->count() < 1 || !streaming::isReadableType(length->dataType()))
        streaming::throwUnexpectedOutput("encoder_length", *length);
    const int64_t frames = encoded->shape()[2];
    // The reported length is clamped to the encoder's frame count T. For example, with T = 188, a
    // value of 93.7 gives 93, 250 gives 188, and NaN or -1 gives 0.
    const double reported = length->value(int64_t{0});
    // NaN and negative counts read as no frames; more than T as T.
    const int64_t valid = !(reported > 0)                           ? 0
                          : reported >= static_cast<double>(frames) ? frames
                                                                    : static_cast<int64_t>(reported);
    return {std::move(encoded), valid};
}

// The member buffer is refilled on every call: windowSamples zeros, then at most that many leading
// samples, and any extra samples are dropped. For example, 3 samples into a window of 5 give [a,
// b, c, 0, 0]. The returned span views window_, so the next call overwrites it.
std::span<const float> UnifiedRecognizerBase::fillWindow(std::span<const float> samples, int64_t windowSamples) {
    window_.assign(static_cast<size_t>(windowSamples), 0.0f);
    std::copy_n(samples.begin(), std::min<size_t>(samples.size(), window_.size()), window_.begin());
    return window_;
}

}  // namespace vokaline
