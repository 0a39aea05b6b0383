/*
 * Implements the English streaming recognizer around state guarded by mutex_. Loading picks the
 * repository, downloads it when models are missing, reads and checks the metadata, and then loads
 * each model without the lock, storing it under the lock. Feeding calls take feeding_ first, then
 * mutex_, and pass the unique_lock to processChunk, which may release it while predictions run.
 * generation_ is bumped by every reset and load so that a chunk in flight can detect it is stale
 * and commit nothing. finish pads the final partial chunk with zeros.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"

#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/EncoderCacheManager.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronChunkDecoder.h"
#include "Vokaline/ASR/Parakeet/Streaming/StreamingAsrUtils.h"
#include "Vokaline/ASR/Parakeet/Tokenizer.h"
#include "Vokaline/ASR/Parakeet/VocabularyFileReading.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Shared/ModelPresence.h"

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
namespace fs = std::filesystem;

StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<coreml::MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : requestedChunkSize_(requestedChunkSize),
      chunkDecoder_(std::make_unique<NemotronChunkDecoder>()),
      mlConfiguration_(
          configuration ? *configuration
                        : MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuAndNeuralEngine)) {
    // Until a load, the last token is the built-in English blank id; resetStatesLocked later takes
    // it from the loaded config's blankIdx.
    state_.lastToken = 1024;
}

StreamingNemotronAsrManager::~StreamingNemotronAsrManager() = default;

std::string StreamingNemotronAsrManager::displayName() const {
    std::lock_guard lock(mutex_);
    // config_ holds the built-in 2240 ms values until a load, so before one the name reads
    // "(2240ms)".
    return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

coreml::MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

int64_t StreamingNemotronAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

int64_t StreamingNemotronAsrManager::absoluteFrameBase() const {
    std::lock_guard lock(mutex_);
    return absoluteFrameBase_;
}

size_t StreamingNemotronAsrManager::pendingSampleCount() const {
    std::lock_guard lock(mutex_);
    return audioBuffer_.size();
}

void StreamingNemotronAsrManager::setPartialCallback(TextCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingNemotronAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

std::string StreamingNemotronAsrManager::decodedLocked() const {
    // Without a tokenizer (before a load, after cleanup, or after a failed load) the transcript is
    // "".
    return tokenizer_ ? StreamingAsrUtils::decodeTokens(accumulatedTokenIds_, *tokenizer_) : std::string();
}

std::string StreamingNemotronAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return decodedLocked();
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

std::vector<TokenTiming> StreamingNemotronAsrManager::lastFinishTokenTimings() const {
    std::lock_guard lock(mutex_);
    return lastFinishTokenTimings_;
}

StreamingNemotronAsrManager::StreamState StreamingNemotronAsrManager::streamState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

StreamingNemotronAsrManager::Models StreamingNemotronAsrManager::loadedModels() const {
    std::lock_guard lock(mutex_);
    return models_;
}

void StreamingNemotronAsrManager::loadModels() { loadModels(std::nullopt); }

void StreamingNemotronAsrManager::loadModels(const std::optional<fs::path>& baseFolder,
                                             const std::optional<coreml::MLModelConfiguration>& configuration,
                                             const DownloadProgressHandler& progressHandler) {
    // The configuration is replaced before any download or load, so it stays in effect even if
    // they fail.
    if (configuration) {
        std::lock_guard lock(mutex_);
        mlConfiguration_ = *configuration;
    }
    const Repo repo = requestedChunkSize_ ? repoFor(*requestedChunkSize_) : Repo::nemotronStreaming2240;
    const fs::path base = baseFolder.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path folder = base / repo::folderName(repo);
    // The download runs only when a required model is missing; the models are then loaded from the
    // folder either way.
    if (ModelPresence::allPresent(folder, ModelNames::NemotronStreaming::requiredModels())) {
        logger_.info("Using cached Nemotron models at " + folder.string());
    } else {
        logger_.info("Downloading Nemotron models to " + base.string() + "...");
        DownloadUtils::downloadRepo(repo, base, std::nullopt, {}, progressHandler);
    }
    loadModelsFrom(folder);
}

void StreamingNemotronAsrManager::loadModelsFrom(const fs::path& folder) {
    using namespace ModelNames::NemotronStreaming;
    logger_.info("Loading Nemotron CoreML models from " + folder.string() + "...");
    // Without a metadata file the built-in 2240 ms values are used.
    NemotronStreamingConfig config;
    const fs::path metadataFile = folder / metadata;
    if (fs::exists(metadataFile)) {
        config = NemotronStreamingConfig::fromMetadata(metadataFile);
        logger_.info("Loaded config: " + std::to_string(config.chunkMs) + "ms chunks, " +
                     std::to_string(config.chunkMelFrames) + " mel frames");
    }
    // Validation happens before the lock, so rejected metadata throws while the previous load and
    // stream are still intact.
    config.validate();

    coreml::MLModelConfiguration configuration;
    {
        // From here on nothing of an earlier folder survives, even when this load fails.
        std::lock_guard lock(mutex_);
        configuration = mlConfiguration_;
        config_ = config;
        models_ = {};
        tokenizer_.reset();
        // Clearing state_ would otherwise set lastToken to 0, so the current value is carried
        // over.
        const int32_t blank = state_.lastToken;
        state_ = {};
        state_.lastToken = blank;
        // Bumping the generation here makes any chunk that is waiting on a prediction from the old
        // models commit nothing.
        ++generation_;
    }
    // Each model is loaded without the lock and stored under it through the member pointer. If a
    // load throws, the fields stored so far remain, but complete() stays false, so feeding calls
    // throw notInitialized.
    const auto store = [&](std::shared_ptr<coreml::MLModel> Models::*field, std::string_view name) {
        auto model = coreml::MLModel::load(folder / name, configuration);
        std::lock_guard lock(mutex_);
        models_.*field = std::move(model);
    };
    store(&Models::preprocessor, preprocessorFile);
    store(&Models::encoder, encoderInt8File);
    store(&Models::decoder, decoderFile);
    store(&Models::joint, jointFile);
    // The fused model is optional and is loaded only when its file exists.
    if (fs::exists(folder / decoderJointFile)) {
        store(&Models::decoderJoint, decoderJointFile);
        logger_.info("Loaded fused decoder_joint (B1) — merged inner-loop path enabled");
    }
    auto tokenizerLoaded = readingVocabularyFile(
        folder, tokenizer, [](const fs::path& file) { return std::make_shared<const Tokenizer>(file); });

    // The tokenizer is published last. The caches are then rebuilt to the new config's shapes, and
    // the generation is bumped again.
    std::lock_guard lock(mutex_);
    tokenizer_ = std::move(tokenizerLoaded);
    resetStatesLocked();
    ++generation_;
    logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

void StreamingNemotronAsrManager::resetStatesLocked() {
    const auto caches =
        EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
    state_.cacheChannel = caches.channel;
    state_.cacheTime = caches.time;
    state_.cacheLen = caches.len;
    state_.cacheLen->setValue(int64_t{0}, 1);
    state_.melCache.reset();
    // The LSTM state has shape {layers, 1, hidden}, {2, 1, 640} with the default values.
    const std::vector<int64_t> stateShape = {config_.decoderLayers, 1, config_.decoderHidden};
    state_.hState = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::Float32);
    state_.cState = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::Float32);
    // The narrowing cast relies on validate having refused blank ids beyond 32 bits.
    state_.lastToken = static_cast<int32_t>(config_.blankIdx);
}

void StreamingNemotronAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    processedChunks_ = 0;
    accumulatedTokenTimings_.clear();
    absoluteFrameBase_ = 0;
    lastFinishTokenTimings_.clear();
    ++generation_;  // a chunk waiting for a prediction commits nothing
    // Errors are logged, not thrown, because cleanup is noexcept and reset should not fail after
    // clearing the stream; state_ may then be only partly rebuilt.
    try {
        resetStatesLocked();
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
}

void StreamingNemotronAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// After cleanup, feeding calls throw notInitialized until a load succeeds; lastToken is kept
// across the cleared state.
void StreamingNemotronAsrManager::cleanup() noexcept {
    std::lock_guard lock(mutex_);
    resetLocked();
    models_ = {};
    tokenizer_.reset();
    const int32_t lastToken = state_.lastToken;
    state_ = {};
    state_.lastToken = lastToken;
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

void StreamingNemotronAsrManager::appendAudio(const platform::PCMBuffer& buffer) {
    // Resampling uses no guarded state, so it runs before the lock is taken.
    std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronAsrManager::process(const platform::PCMBuffer& buffer) {
    // feeding_ serializes feeding calls, while appendAudio takes only mutex_ and can add audio
    // during a running loop.
    std::lock_guard feeding(feeding_);
    {
        std::lock_guard lock(mutex_);
        // Checking before appending means no audio is buffered while there are no models.
        if (!models_.complete()) throw ASRError::notInitialized();
    }
    appendAudio(buffer);
    std::unique_lock lock(mutex_);
    runCompleteChunks(lock);
    return "";
}

void StreamingNemotronAsrManager::processBufferedAudio() {
    std::lock_guard feeding(feeding_);
    std::unique_lock lock(mutex_);
    if (!models_.complete()) throw ASRError::notInitialized();
    runCompleteChunks(lock);
}

void StreamingNemotronAsrManager::runCompleteChunks(std::unique_lock<std::mutex>& lock) {
    // The length is read again after every chunk: appended audio is included.
    while (true) {
        // The chunk size is read again each pass because a load may change config_ while
        // processChunk has the lock released. With 112 frames, a chunk is 112 × 160 = 17920
        // samples, 1.12 s at 16 kHz.
        const int64_t chunkSamples = config_.chunkSamples();
        if (static_cast<int64_t>(audioBuffer_.size()) < chunkSamples) return;
        // The samples are copied, not removed, so the buffer shrinks only after a commit and a
        // failed chunk stays buffered for a retry.
        std::vector<float> chunk(audioBuffer_.begin(), audioBuffer_.begin() + chunkSamples);
        if (!processChunk(lock, std::move(chunk), chunkSamples)) continue;  // a reset emptied the buffer
        // The min guards against the buffer having shrunk while the lock was released.
        audioBuffer_.erase(audioBuffer_.begin(),
                           audioBuffer_.begin() + std::min<int64_t>(chunkSamples, audioBuffer_.size()));
    }
}

std::string StreamingNemotronAsrManager::finish() {
    std::lock_guard feeding(feeding_);
    std::unique_lock lock(mutex_);
    // finish also needs the tokenizer, since it decodes the text.
    if (!tokenizer_ || !models_.complete()) throw ASRError::notInitialized();
    runCompleteChunks(lock);
    if (!audioBuffer_.empty()) {
        const int64_t chunkSamples = config_.chunkSamples();
        const auto real = static_cast<int64_t>(audioBuffer_.size());
        std::vector<float> chunk(audioBuffer_.begin(), audioBuffer_.end());
        // For example, 5000 leftover samples with a 17920-sample chunk get 12920 zeros, and only
        // the 5000 count as real audio.
        chunk.resize(static_cast<size_t>(chunkSamples), 0.0f);
        if (processChunk(lock, std::move(chunk), real))
            audioBuffer_.erase(audioBuffer_.begin(),
                               audioBuffer_.begin() + std::min<int64_t>(real, audioBuffer_.size()));
    }
    std::string text = decodedLocked();
    // A moved-from vector is left valid but unspecified, so it is cleared explicitly.
    lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
    accumulatedTokenTimings_.clear();
    // The caches, decoder state and frame base are kept, so a following stream continues with the
    // same acoustic context.
    accumulatedTokenIds_.clear();
    return text;
}

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronAsrManager::finishWithTokenTimings() {
    std::string text = finish();
    // The timings come from a second locked call after finish has released the lock.
    return {std::move(text), lastFinishTokenTimings()};
}

}  // namespace vokaline
