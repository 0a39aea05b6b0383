/*
 * Runs streaming speech recognition with end-of-utterance detection over Core ML models. Resampled
 * audio collects in a pending buffer. A feeding call cuts overlapping chunks from that buffer,
 * turns each chunk into log-mel features, and runs the cache-aware encoder with the lock released.
 * The RNN-T decoder then turns the encoder's frames into tokens, and the caches, tokens,
 * timestamps and counters are committed under the lock. Loads, resets and cleanup raise a
 * generation counter, which lets a chunk see that the state it read was replaced while it waited.
 * Models must be loaded before any chunk runs, or processChunk throws notInitialized.
 */
#include "Vokaline/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/JSON/JsonStyle.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/RnntDecoder.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/EncoderCacheManager.h"
#include "Vokaline/ASR/Parakeet/Streaming/StreamingAsrUtils.h"
#include "Vokaline/ASR/Parakeet/Tokenizer.h"
#include "Vokaline/ASR/Parakeet/VocabularyFileReading.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Shared/AudioMelSpectrogram.h"
#include "Vokaline/Shared/ModelPresence.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
namespace fs = std::filesystem;

namespace {

// The optional fused model is checked for by name with fs::exists in loadModelsFrom, separately
// from the required-model check in loadModels.
constexpr char fusedFileName[] = "decoder_joint_decision_fused.mlmodelc";
// Mel bins per frame: the height of the audio_signal array and of the pre-encode cache built in
// resetStatesLocked.
constexpr int64_t melBins = 128;
// The fixed shapes createInitialCaches builds the encoder's starting caches from; resetLocked
// relies on them being fixed when it treats a failed reset as a memory failure only.
const EncoderCacheManager::CacheConfig encoderCacheConfig{{17, 1, 70, 512}, {17, 1, 512, 8}, {1}};

// The default EnvironmentReader: nullopt for an unset variable, otherwise the variable's text.
std::optional<std::string> processEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

// Truncating conversion at 16 kHz: 2,560 samples give 160 ms, and 100 samples give 6 ms.
int64_t millisecondsOf(int64_t samples) { return samples * 1000 / 16000; }

// Keeps the current cache when the encoder output lacks an updated one, so a missing output never
// clears a cache.
std::shared_ptr<MLMultiArray> replacement(const std::shared_ptr<MLMultiArray>& updated,
                                          const std::shared_ptr<MLMultiArray>& current) {
    return updated ? updated : current;
}

}  // namespace

// An empty EnvironmentReader falls back to processEnvironment, so a caller can pass its own reader
// or nothing.
StreamingEouAsrManager::StreamingEouAsrManager(coreml::MLModelConfiguration configuration, StreamingChunkSize chunkSize,
                                               int64_t eouDebounceMs, bool debugFeatures, EnvironmentReader environment)
    : chunkSize_(chunkSize),
      debugFeatures_(debugFeatures),
      environment_(environment ? std::move(environment) : EnvironmentReader(processEnvironment)),
      melProcessor_(std::make_unique<AudioMelSpectrogram>()),
      configuration_(std::move(configuration)),
      eouDebounceMs_(eouDebounceMs) {
    logger_.info("Initialized with chunk size: " + std::to_string(figures(chunkSize_).durationMs) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs) + "ms");
}

StreamingEouAsrManager::~StreamingEouAsrManager() = default;

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(figures(chunkSize_).durationMs) + "ms)";
}

coreml::MLModelConfiguration StreamingEouAsrManager::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

bool StreamingEouAsrManager::eouDetected() const {
    std::lock_guard lock(mutex_);
    return eouDetected_;
}

int64_t StreamingEouAsrManager::eouDebounceMs() const {
    std::lock_guard lock(mutex_);
    return eouDebounceMs_;
}

void StreamingEouAsrManager::setEouDebounceMs(int64_t milliseconds) {
    std::lock_guard lock(mutex_);
    eouDebounceMs_ = milliseconds;
}

int64_t StreamingEouAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

int64_t StreamingEouAsrManager::totalSamplesProcessed() const {
    std::lock_guard lock(mutex_);
    return totalSamplesProcessed_;
}

size_t StreamingEouAsrManager::pendingSampleCount() const {
    std::lock_guard lock(mutex_);
    return audioBuffer_.size();
}

void StreamingEouAsrManager::setEouCallback(TextCallback callback) {
    std::lock_guard lock(mutex_);
    eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(TextCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

std::vector<int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
    std::lock_guard lock(mutex_);
    return accumulatedRawTokenStrings_;
}

std::vector<int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedEouTimestampsMs_;
}

// Decodes the whole accumulated token list on each call, not only the latest chunk's tokens.
std::string StreamingEouAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return decodedLocked(accumulatedTokenIds_);
}

// Callers hold mutex_, since tokenizer_ is guarded by it; with no tokenizer loaded, every decoding
// is empty.
std::string StreamingEouAsrManager::decodedLocked(const std::vector<int64_t>& ids) const {
    return tokenizer_ ? StreamingAsrUtils::decodeTokens(ids, *tokenizer_) : std::string();
}

StreamingEouAsrManager::EncoderCaches StreamingEouAsrManager::encoderCaches() const {
    std::lock_guard lock(mutex_);
    return caches_;
}

void StreamingEouAsrManager::loadModels() { loadModels(std::nullopt); }

// A given configuration is stored before the load, so loadModelsFrom copies it. Each chunk size
// has its own subfolder under base, so each size is checked and downloaded separately.
void StreamingEouAsrManager::loadModels(const std::optional<fs::path>& baseFolder,
                                        const std::optional<coreml::MLModelConfiguration>& configuration,
                                        const DownloadProgressHandler& progressHandler) {
    if (configuration) {
        std::lock_guard lock(mutex_);
        configuration_ = *configuration;
    }
    const fs::path base =
        baseFolder.value_or(MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming");
    const Repo repo = repoFor(chunkSize_);
    const fs::path folder = base / repo::folderName(repo);
    // When every required model is present in the size's folder, the download is skipped;
    // otherwise the repo is downloaded under base. The folder is loaded either way.
    if (ModelPresence::allPresent(folder, ModelNames::ParakeetEOU::requiredModels())) {
        logger_.info("Using cached Parakeet EOU models at " + folder.string());
    } else {
        logger_.info("Downloading Parakeet EOU models to " + base.string() + "...");
        DownloadUtils::downloadRepo(repo, base, std::nullopt, {}, progressHandler);
    }
    loadModelsFrom(folder);
}

void StreamingEouAsrManager::loadModelsFrom(const fs::path& folder) {
    logger_.info("Loading CoreML models from " + folder.string() + "...");
    coreml::MLModelConfiguration configuration;
    {
        // Nothing of an earlier folder survives this load, even when it fails.
        std::lock_guard lock(mutex_);
        configuration = configuration_;
        streamingEncoder_.reset();
        decoder_.reset();
        joint_.reset();
        rnntDecoder_.reset();
        tokenizer_.reset();
        // The generation is raised here and again at the end, so a chunk whose encoder was running
        // across the load sees a changed generation and commits nothing.
        ++generation_;
    }
    // Each model is loaded without mutex_ held and published under it as soon as it loads. A throw
    // leaves the earlier models set but rnntDecoder_ null, so chunks fail with notInitialized.
    const auto store = [&](std::shared_ptr<coreml::MLModel>& field, std::string_view name) {
        auto model = coreml::MLModel::load(folder / name, configuration);
        std::lock_guard lock(mutex_);
        field = model;
        return model;
    };
    store(streamingEncoder_, ModelNames::ParakeetEOU::encoderFile);
    const auto decoder = store(decoder_, ModelNames::ParakeetEOU::decoderFile);
    const auto joint = store(joint_, ModelNames::ParakeetEOU::jointFile);
    auto tokenizer = readingVocabularyFile(folder, ModelNames::ParakeetEOU::vocab, [](const fs::path& file) {
        return std::make_shared<const Tokenizer>(file);
    });
    {
        std::lock_guard lock(mutex_);
        tokenizer_ = tokenizer;
    }

    std::shared_ptr<coreml::MLModel> fused;
    // Only the exact value "1" enables the fused path; an unset variable or any other text keeps
    // the separate decoder and joint.
    if (environment_("VOKALINE_EOU_FUSED") == std::optional<std::string>("1")) {
        if (fs::exists(folder / fusedFileName)) {
            fused = coreml::MLModel::load(folder / fusedFileName, configuration);
            logger_.info("VOKALINE_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            logger_.warning(std::string("VOKALINE_EOU_FUSED=1 set but ") + fusedFileName + " not found in " +
                            folder.string() + "; using reference decoder+joint path");
        }
    }
    auto rnntDecoder = std::make_shared<RnntDecoder>(decoder, joint, fused);

    std::lock_guard lock(mutex_);
    rnntDecoder_ = std::move(rnntDecoder);
    // Fresh caches and an empty buffer mean audio and caches from before the load never meet the
    // new models. The counters and accumulated lists are left as they were.
    resetStatesLocked();
    audioBuffer_.clear();
    ++generation_;
    logger_.info("Models loaded successfully.");
}

// Replaces all four caches with zeroed or initial arrays; the pre-encode cache spans the chosen
// size's preCacheSize mel frames. Token lists and counters are untouched.
void StreamingEouAsrManager::resetStatesLocked() {
    caches_.preCache = EncoderCacheManager::createZeroArray({1, melBins, figures(chunkSize_).preCacheSize},
                                                            MLMultiArrayDataType::Float32);
    const auto caches = EncoderCacheManager::createInitialCaches(encoderCacheConfig);
    caches_.channel = caches.channel;
    caches_.time = caches.time;
    caches_.channelLen = caches.len;
}

void StreamingEouAsrManager::appendAudio(const platform::PCMBuffer& buffer) {
    // Converted before the lock: appending is then one short step.
    std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingEouAsrManager::process(const platform::PCMBuffer& buffer) {
    appendAudio(buffer);
    processBufferedAudio();
    return "";
}

void StreamingEouAsrManager::processBufferedAudio() {
    // feeding_ is always taken before mutex_, here and in finish, and is held for the whole run,
    // so chunks are cut and committed in order.
    std::lock_guard feeding(feeding_);
    std::unique_lock lock(mutex_);
    runCompleteChunks(lock);
}

void StreamingEouAsrManager::runCompleteChunks(std::unique_lock<std::mutex>& lock) {
    const auto& size = figures(chunkSize_);
    const auto chunkLength = static_cast<size_t>(size.chunkSamples);
    // The length is read again after every chunk: audio may arrive meanwhile.
    while (audioBuffer_.size() >= chunkLength) {
        const std::vector<float> chunk(audioBuffer_.begin(),
                                       audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunkLength));
        if (!processChunk(lock, chunk)) continue;  // a reset emptied the buffer meanwhile
        // Advancing by shiftSamples rather than chunkSamples leaves the last chunkSamples −
        // shiftSamples samples as the start of the next chunk. The min keeps the erase inside the
        // buffer.
        audioBuffer_.erase(audioBuffer_.begin(),
                           audioBuffer_.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                      audioBuffer_.size(), static_cast<size_t>(size.shiftSamples))));
    }
}

bool StreamingEouAsrManager::processChunk(std::unique_lock<std::mutex>& lock, const std::vector<float>& chunk) {
    // Throws before any model load, after cleanup, or after a load that failed part-way.
    if (!streamingEncoder_ || !caches_.preCache || !caches_.channel || !caches_.time || !caches_.channelLen ||
        !rnntDecoder_)
        throw ASRError::notInitialized();
    const auto& size = figures(chunkSize_);
    // These copies let the prediction run with the lock released; the generation shows afterwards
    // whether they still belong to the current state.
    const auto encoder = streamingEncoder_;
    const EncoderCaches caches = caches_;
    const uint64_t generation = generation_;
    lock.unlock();

    // The mel engine belongs to the feeding call, which runs alone.
    const auto mel = melProcessor_->computeFlat(chunk, 0);
    const auto frames = static_cast<int64_t>(mel.numFrames);
    auto audioSignal =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, melBins, frames}, MLMultiArrayDataType::Float32);
    // The flat mel buffer fills the [1, melBins, frames] array in order, and audio_length carries
    // the frame count the mel engine reports.
    std::memcpy(audioSignal->dataPointer(), mel.mel.data(), mel.mel.size() * sizeof(float));
    auto audioLength = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
    *static_cast<int32_t*>(audioLength->dataPointer()) = mel.melLength;
    const coreml::MLDictionaryFeatureProvider input({{"audio_signal", audioSignal},
                                                     {"audio_length", audioLength},
                                                     {"pre_cache", caches.preCache},
                                                     {"cache_last_channel", caches.channel},
                                                     {"cache_last_time", caches.time},
                                                     {"cache_last_channel_len", caches.channelLen}});
    std::shared_ptr<coreml::MLFeatureProvider> output;
    try {
        output = encoder->prediction(input);
    } catch (...) {
        // Relocked before rethrowing, so the caller still holds mutex_ as it expects. The chunk is
        // not erased and stays pending.
        lock.lock();
        throw;
    }
    lock.lock();
    // A reset, load or cleanup ran during the prediction. The output is discarded, and
    // runCompleteChunks reads the buffer again.
    if (generation != generation_) return false;

    // Everything below is staged and committed together.
    const auto updated = EncoderCacheManager::extractCachesFromOutput(
        *output, "new_cache_last_channel", "new_cache_last_time", "new_cache_last_channel_len");
    EncoderCaches next;
    const auto preCache = output->featureValue("new_pre_cache");
    next.preCache = replacement(preCache ? preCache->multiArrayValue() : nullptr, caches.preCache);
    next.channel = replacement(updated.channel, caches.channel);
    next.time = replacement(updated.time, caches.time);
    next.channelLen = replacement(updated.len, caches.channelLen);
    const auto encoded = output->featureValue("encoded_output");
    if (!encoded || !encoded->multiArrayValue()) throw ASRError::processingFailed("Missing encoder output");
    // Decodes encoder frames 0 to validOutputLen. A throw here comes before the commit, so caches_
    // and the accumulated lists stay as they were.
    const DecodeResult result = rnntDecoder_->decodeWithEOU(*encoded->multiArrayValue(), 0, size.validOutputLen);

    caches_ = next;
    if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), mel.mel.begin(), mel.mel.end());
    const bool hasTokens = !result.tokenIds.empty();
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), result.tokenIds.begin(), result.tokenIds.end());
    if (tokenizer_ && hasTokens)
        for (const int64_t id : result.tokenIds)
            accumulatedRawTokenStrings_.push_back(tokenizer_->rawToken(id).value_or("<id:" + std::to_string(id) + ">"));
    if (hasTokens) {
        // baseFrame counts the valid frames of all earlier chunks. With baseFrame 12, token frames
        // {1, 3} and 40 ms frames, the times are 520 and 600 ms.
        const auto times = computeTokenTimestampsMs(processedChunks_ * size.validOutputLen, result.tokenFrames,
                                                    frameDurationMs(chunkSize_));
        accumulatedTokenTimestampsMs_.insert(accumulatedTokenTimestampsMs_.end(), times.begin(), times.end());
    }
    std::optional<std::string> partial;
    // The transcript is decoded only when a partial callback is set, and only after a chunk that
    // added tokens.
    if (partialCallback_ && tokenizer_ && hasTokens) partial = decodedLocked(accumulatedTokenIds_);
    // The total advances by shiftSamples, so it tracks the stream position rather than counting
    // the overlapped audio again.
    totalSamplesProcessed_ += size.shiftSamples;

    std::optional<std::string> endOfUtterance;
    // The timer runs only while the model answers end of utterance with no tokens. A candidate's
    // start is the stream position after that chunk.
    if (!result.eouDetected || hasTokens) {
        eouFirstDetectedAt_.reset();  // new words restart the wait
    } else if (!eouFirstDetectedAt_) {
        eouFirstDetectedAt_ = totalSamplesProcessed_;
        logger_.debug("EOU candidate at chunk " + std::to_string(processedChunks_) + ", starting debounce timer");
    }
    // Take ms320 (320 ms advance) with a 1280 ms debounce: the candidate chunk gives 0 ms, and
    // four more token-free candidate chunks reach 1280 ms and confirm it. eouDetected_ stays true
    // until resetLocked, so at most one end of utterance is confirmed per stream.
    if (eouFirstDetectedAt_) {
        const int64_t elapsed = millisecondsOf(totalSamplesProcessed_ - *eouFirstDetectedAt_);
        if (elapsed >= eouDebounceMs_ && !eouDetected_) {
            eouDetected_ = true;
            logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " after " +
                         std::to_string(elapsed) + "ms silence");
            accumulatedEouTimestampsMs_.push_back(millisecondsOf(totalSamplesProcessed_));
            if (eouCallback_ && tokenizer_) endOfUtterance = decodedLocked(accumulatedTokenIds_);
        }
    }
    // Counted after the timestamps are computed, so the first chunk has baseFrame 0.
    processedChunks_ += 1;

    // The callbacks run outside the lock, in order: the running transcript, then the end of utterance.
    if (partial || endOfUtterance) {
        // The callbacks are copied before unlocking, so a setter running meanwhile does not change
        // which functions this chunk calls.
        const TextCallback partialCallback = partialCallback_;
        const TextCallback eouCallback = eouCallback_;
        lock.unlock();
        if (partial) partialCallback(std::move(*partial));
        if (endOfUtterance) eouCallback(std::move(*endOfUtterance));
        lock.lock();
    }
    return true;
}

// Takes both locks in the same order as processBufferedAudio. Counters, caches and eouDetected_
// are kept, so a following stream continues from them unless reset is called.
std::string StreamingEouAsrManager::finish() {
    std::lock_guard feeding(feeding_);
    std::unique_lock lock(mutex_);
    runCompleteChunks(lock);
    StreamingAsrUtils::processRemainingAudio(
        audioBuffer_, figures(chunkSize_).chunkSamples,
        [&](std::span<const float> chunk) { processChunk(lock, std::vector<float>(chunk.begin(), chunk.end())); });
    // Without a tokenizer, the accumulated lists are left as they were.
    if (!tokenizer_) return "";
    std::string text = decodedLocked(accumulatedTokenIds_);
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    return text;
}

// Models, callbacks and the debounce time stay in place; only the stream state is cleared.
void StreamingEouAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    debugFeatureBuffer_.clear();
    processedChunks_ = 0;
    totalSamplesProcessed_ = 0;
    eouDetected_ = false;
    eouFirstDetectedAt_.reset();
    try {
        resetStatesLocked();
    } catch (const std::exception&) {
        // The fixed cache shapes leave only memory to fail; the old caches stay.
    }
    if (rnntDecoder_) rnntDecoder_->resetState();
    ++generation_;  // a chunk waiting for its encoder commits nothing
}

void StreamingEouAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// After this, processChunk throws notInitialized until the models are loaded again, because
// caches_ and the models are empty.
void StreamingEouAsrManager::cleanup() noexcept {
    std::lock_guard lock(mutex_);
    resetLocked();
    streamingEncoder_.reset();
    decoder_.reset();
    joint_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    caches_ = {};
    logger_.info("StreamingEouAsrManager resources cleaned up");
}

// 0.5 s appends 8,000 zeros, and fractions of a sample are truncated, so 0.00005 s appends none.
// Nothing is processed until the next feeding call.
void StreamingEouAsrManager::injectSilence(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        throw ASRError::processingFailed("injectSilence: duration must be finite and not negative, got " +
                                         platform::doubleText(seconds));
    const double samples = std::trunc(seconds * 16000);
    std::lock_guard lock(mutex_);
    // Compared as doubles before the size_t cast, so an oversized duration throws instead of
    // wrapping.
    if (samples > static_cast<double>(audioBuffer_.max_size() - audioBuffer_.size()))
        throw std::length_error("injectSilence: " + platform::doubleText(seconds) + " s of silence do not fit");
    audioBuffer_.insert(audioBuffer_.end(), static_cast<size_t>(samples), 0.0f);
}

// Copies the buffer under the lock and writes the file without it, so feeding calls do not wait
// for the write.
void StreamingEouAsrManager::saveDebugFeatures(const fs::path& file) const {
    std::vector<float> features;
    {
        std::lock_guard lock(mutex_);
        features = debugFeatureBuffer_;
    }
    const nlohmann::json document = {{"count", features.size()},
                                     {"mel_features", platform::json::shortestDoubles(features)}};
    platform::writeFileAtomically(platform::json::encodePretty(document), file);
    logger_.info("Dumped " + std::to_string(features.size()) + " features to " + file.string());
}

// Static and stateless; processChunk passes processedChunks_ × validOutputLen as baseFrame.
std::vector<int64_t> StreamingEouAsrManager::computeTokenTimestampsMs(int64_t baseFrame,
                                                                      const std::vector<int64_t>& tokenFrames,
                                                                      int64_t frameDurationMs) {
    std::vector<int64_t> times;
    times.reserve(tokenFrames.size());
    for (const int64_t frame : tokenFrames) times.push_back((baseFrame + frame) * frameDurationMs);
    return times;
}

}  // namespace vokaline
