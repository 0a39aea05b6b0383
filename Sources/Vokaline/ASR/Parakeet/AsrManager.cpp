/*
 * Holds the recognizer's model state and the helpers around inference. The two install paths fill
 * the mutex-guarded fields. An AsrModels set copies its four models and its vocabulary and clears
 * any export. An export clears the four models and the AsrModels copy. Each accessor holds the
 * mutex only while it copies a shared pointer or optional out, so callers run predictions on their
 * own copies. Background jobs (cache prewarm, cache clearing, progress session) go to one serial
 * executor, and waitForBackgroundWork waits for them in order.
 */
#include "Vokaline/ASR/Parakeet/AsrManager.h"

#include "Platform/Concurrency/UsableProcessors.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/TokenTranscription.h"
#include "Vokaline/Shared/MLArrayCache.h"
#include "Vokaline/Shared/PieceText.h"

#include <algorithm>
#include <cstring>

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// The audio converter targets mono float at the model sample rate. The models are installed before
// any background job is posted.
AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : config_(std::move(config)), audioConverter_(platform::AudioFormat::monoFloat(ASRConstants::sampleRate), false) {
    if (models) install(*models);
    // The first prewarmed shape matches the full-window [1, maxModelSamples] signal that
    // preparePreprocessorInput requests from the same cache.
    background_.post([] {
        sharedMLArrayCache().prewarm({{{1, ASRConstants::maxModelSamples}, MLMultiArrayDataType::Float32},
                                      {{1}, MLMultiArrayDataType::Int32},
                                      {{2, 1, ASRConstants::decoderHiddenSize}, MLMultiArrayDataType::Float32}});
    });
    background_.post([this] { progressEmitter_.ensureSession(); });
}

AsrManager::~AsrManager() = default;

std::shared_ptr<AsrManager> AsrManager::create(ASRConfig config, std::optional<AsrModels> models) {
    return std::make_shared<AsrManager>(std::move(config), std::move(models));
}

// Unlike the other overload, this one installs after construction, so the constructor's background
// jobs may already be queued, and it writes no log line.
std::shared_ptr<AsrManager> AsrManager::create(ASRConfig config, ParakeetExportModels models) {
    auto manager = std::make_shared<AsrManager>(std::move(config));
    manager->install(models);
    return manager;
}

std::shared_ptr<coreml::MLModel> AsrManager::preprocessorModel() const {
    std::lock_guard lock(mutex_);
    return preprocessor_;
}

std::shared_ptr<coreml::MLModel> AsrManager::encoderModel() const {
    std::lock_guard lock(mutex_);
    return encoder_;
}

std::shared_ptr<coreml::MLModel> AsrManager::decoderModel() const {
    std::lock_guard lock(mutex_);
    return decoder_;
}

std::shared_ptr<coreml::MLModel> AsrManager::jointModel() const {
    std::lock_guard lock(mutex_);
    return joint_;
}

std::optional<AsrModels> AsrManager::asrModels() const {
    std::lock_guard lock(mutex_);
    return models_;
}

std::shared_ptr<const ParakeetExportModels> AsrManager::exportModels() const {
    std::lock_guard lock(mutex_);
    return exportModels_;
}

std::shared_ptr<const Vocabulary> AsrManager::vocabulary() const {
    std::lock_guard lock(mutex_);
    return vocabulary_;
}

// Precedence: an installed export supplies its own layer count; otherwise the AsrModels version
// maps through decoderLayers; with neither, the result is 2. exportModels and modelVersion each
// take the lock separately.
int AsrManager::decoderLayerCount() const {
    if (const auto exported = exportModels()) return exported->stateLayers;
    const auto version = modelVersion();
    return version ? decoderLayers(*version) : 2;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    std::lock_guard lock(mutex_);
    // An export reports v3 even though models_ is empty once the export is installed.
    if (exportModels_) return AsrModelVersion::v3;
    if (!models_) return std::nullopt;
    return models_->version;
}

bool AsrManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    // An export alone is enough. Otherwise decoder, joint and preprocessor are required, and the
    // encoder is required only when the set uses a split front end.
    if (exportModels_) return true;
    if (!decoder_ || !joint_ || !preprocessor_) return false;
    if (models_ && models_->usesSplitFrontend()) return encoder_ != nullptr;
    return true;
}

void AsrManager::install(const AsrModels& models) {
    // The whole state is replaced under one lock, so a reader never sees the export mixed with a
    // model set. The vocabulary becomes a new shared map, so a clone that holds the old map keeps
    // it.
    std::lock_guard lock(mutex_);
    exportModels_.reset();
    models_ = models;
    preprocessor_ = models.preprocessor;
    encoder_ = models.encoder;
    decoder_ = models.decoder;
    joint_ = models.joint;
    vocabulary_ = std::make_shared<const Vocabulary>(models.vocabulary);
}

void AsrManager::install(const ParakeetExportModels& models) {
    std::lock_guard lock(mutex_);
    models_.reset();
    preprocessor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    exportModels_ = std::make_shared<const ParakeetExportModels>(models);
    // The export's vocabulary is built from its piece list.
    vocabulary_ = std::make_shared<const Vocabulary>(models.vocabulary.pieces);
}

void AsrManager::loadModels(const ParakeetExportModels& models) {
    logger_.info("Loading AsrManager with the exported models");
    install(models);
    logger_.info("AsrManager loaded successfully with the exported models");
}

void AsrManager::loadModels(const AsrModels& models) {
    logger_.info("Loading AsrManager with provided models");
    install(models);
    logger_.info("AsrManager loaded successfully with provided models");
}

int AsrManager::parallelChunkConcurrency() const {
    // Example: a configured 8 with 4 usable processors gives 4; a configured 0 or a negative value
    // gives 1.
    return std::clamp(config_.parallelChunkConcurrency, 1, static_cast<int>(platform::usableProcessorCount()));
}

std::shared_ptr<AsrManager> AsrManager::makeWorkerClone() const {
    std::optional<AsrModels> models;
    std::shared_ptr<const ParakeetExportModels> exported;
    std::shared_ptr<const Vocabulary> sharedVocabulary;
    {
        // The state is snapshotted under this manager's lock, and the lock is released before the
        // clone is constructed. Without a model set or an export, no clone is made.
        std::lock_guard lock(mutex_);
        if (!models_ && !exportModels_) return nullptr;
        models = models_;
        exported = exportModels_;
        sharedVocabulary = vocabulary_;
    }
    // The constructor installs the AsrModels copy, if there is one, and posts its own background
    // jobs. The export pointer and vocabulary are then overwritten, so both managers point at the
    // same objects instead of fresh copies.
    auto clone = std::make_shared<AsrManager>(config_, std::move(models));
    std::lock_guard lock(clone->mutex_);
    clone->exportModels_ = std::move(exported);        // the same loaded graphs
    clone->vocabulary_ = std::move(sharedVocabulary);  // the very same map
    return clone;
}

void AsrManager::reset() {
    // Only the array cache is cleared; the models stay installed.
    background_.post([] { sharedMLArrayCache().clear(); });
}

void AsrManager::cleanup() {
    {
        // The models are dropped under the lock; vocabulary_ is left as it is. Cache clearing and
        // logging happen after the lock is released.
        std::lock_guard lock(mutex_);
        models_.reset();
        exportModels_.reset();
        preprocessor_.reset();
        encoder_.reset();
        decoder_.reset();
        joint_.reset();
    }
    background_.post([] { sharedMLArrayCache().clear(); });
    logger_.info("AsrManager resources cleaned up");
}

void AsrManager::waitForBackgroundWork() {
    // Running an empty job synchronously returns only after every job queued earlier on the serial
    // executor has finished.
    background_.sync([] {});
}

std::shared_ptr<ProgressStream> AsrManager::transcriptionProgressStream() { return progressEmitter_.ensureSession(); }

std::shared_ptr<coreml::MLFeatureProvider> AsrManager::createFeatureProvider(
    const std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>>& features) const {
    std::map<std::string, coreml::MLFeatureValue> dictionary;
    for (const auto& [name, array] : features) dictionary.insert_or_assign(name, coreml::MLFeatureValue(array));
    return std::make_shared<coreml::MLDictionaryFeatureProvider>(std::move(dictionary));
}

std::shared_ptr<coreml::MLFeatureProvider> AsrManager::preparePreprocessorInput(std::span<const float> samples,
                                                                                std::optional<int> actualLength) const {
    const auto count = static_cast<int64_t>(samples.size());
    // The signal array comes from the shared cache and must be handed back by the caller
    // (BorrowedArray in the inference path). The length array is allocated fresh.
    auto signal = sharedMLArrayCache().getArray({1, count}, MLMultiArrayDataType::Float32);
    // An empty span may have a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (count > 0) std::memcpy(signal->dataPointer(), samples.data(), samples.size() * sizeof(float));
    auto length = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
    // Example: 1000 valid samples in a 16000-sample padded window give audio_length 1000; without
    // actualLength the value is the full count.
    length->setValue(int64_t{0}, actualLength ? *actualLength : static_cast<double>(count));
    return createFeatureProvider({{"audio_signal", signal}, {"audio_length", length}});
}

std::shared_ptr<MLMultiArray> AsrManager::createScalarArray(int value, const std::vector<int64_t>& shape,
                                                            MLMultiArrayDataType dataType) {
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    array->fill(value);
    return array;
}

// These helpers forward to free functions and supply this manager's vocabulary snapshot, its
// logger or the configured boundary search frames.
std::string AsrManager::normalizedTimingToken(const std::string& token) const { return replacingWordBoundaries(token); }

std::string AsrManager::convertTokensToText(std::span<const int> tokenIds) const {
    return vokaline::convertTokensToText(*vocabulary(), tokenIds);
}

std::vector<TokenTiming> AsrManager::createTokenTimings(std::span<const int> tokenIds, std::span<const int> timestamps,
                                                        std::span<const float> confidences,
                                                        std::span<const int> tokenDurations) const {
    return vokaline::createTokenTimings(*vocabulary(), tokenIds, timestamps, confidences, tokenDurations);
}

float AsrManager::calculateConfidence(int tokenCount, bool isEmpty, std::span<const float> tokenConfidences) const {
    return vokaline::calculateConfidence(tokenCount, isEmpty, tokenConfidences, logger_);
}

DeduplicatedTokens AsrManager::removeDuplicateTokenSequence(std::span<const int> previous, std::span<const int> current,
                                                            int maxOverlap) const {
    // boundarySearchFrames comes from the configuration, so callers choose only the overlap limit.
    return vokaline::removeDuplicateTokenSequence(previous, current, maxOverlap, config_.tdtConfig.boundarySearchFrames,
                                                  logger_);
}

std::shared_ptr<MLMultiArray> AsrManager::extractFeatureValue(const coreml::MLFeatureProvider& provider,
                                                              const std::string& key,
                                                              const std::string& errorMessage) const {
    // A missing key and a value that is not a multi-array both raise processingFailed with the
    // given message.
    const auto value = provider.featureValue(key);
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(errorMessage);
    return value->multiArrayValue();
}

std::map<std::string, std::shared_ptr<MLMultiArray>> AsrManager::extractFeatureValues(
    const coreml::MLFeatureProvider& provider,
    const std::vector<std::pair<std::string, std::string>>& keysAndErrorSuffixes) const {
    std::map<std::string, std::shared_ptr<MLMultiArray>> values;
    // Each key's message is "Invalid " plus its suffix. The first failure throws, so no partial
    // map is ever returned.
    for (const auto& [key, suffix] : keysAndErrorSuffixes)
        values[key] = extractFeatureValue(provider, key, "Invalid " + suffix);
    return values;
}

}  // namespace vokaline
