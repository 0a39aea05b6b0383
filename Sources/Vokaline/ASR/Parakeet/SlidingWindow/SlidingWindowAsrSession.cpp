/*
 * Keeps one shared model set and, per audio source, at most one sliding-window recognizer and one
 * streaming engine. loadModels downloads and loads the v3 int8 models once, serialized by its own
 * mutex. createStream loads them on demand, builds a recognizer from them, starts it and records
 * it, and createEngine builds and records streaming engines. Per-source creation mutexes stop two
 * callers for one source from building two, while mutex_ guards the maps and models only for short
 * spans. cleanup empties both maps, cancels or resets what they held and drops the models.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.h"

#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "Vokaline/ASR/Parakeet/Streaming/StreamingAsrManager.h"

namespace vokaline {

SlidingWindowAsrSession::SlidingWindowAsrSession() { logger_.info("Created new SlidingWindowAsrSession"); }

SlidingWindowAsrSession::~SlidingWindowAsrSession() = default;

void SlidingWindowAsrSession::loadModels() {
    // modelLoading_ makes a concurrent caller wait for the first load and then find loadedModels_
    // set, so the models load once.
    std::lock_guard loading(modelLoading_);
    {
        std::lock_guard lock(mutex_);
        // The check holds mutex_ only briefly, and the slow download and load below run without
        // it, so readers of streams and models are not blocked.
        if (loadedModels_) {
            logger_.info("Models already loaded, skipping initialization");
            return;
        }
    }
    logger_.info("Loading ASR models for session...");
    const auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    AsrModels models =
        AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, std::nullopt);
    {
        std::lock_guard lock(mutex_);
        // Models are stored only after a successful load. A throw from download or load leaves
        // loadedModels_ empty and passes out.
        loadedModels_ = std::move(models);
    }
    logger_.info("ASR models loaded successfully");
}

std::optional<AsrModels> SlidingWindowAsrSession::loadedModels() const {
    std::lock_guard lock(mutex_);
    // Returns a copy of the optional, which is empty until loading succeeds and again after
    // cleanup.
    return loadedModels_;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig& config) {
    // Creation is serialized per source, so two calls for the same source make one recognizer
    // while different sources build in parallel.
    std::lock_guard creating(streamCreation_[indexOf(source)]);
    std::optional<AsrModels> models;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = streams_.find(source); found != streams_.end()) {
            logger_.warning("Stream already exists for source: " + caseName(source) + ". Returning existing stream.");
            // An existing stream is returned as it is, even when `config` differs from the one it
            // was made with.
            return found->second;
        }
        models = loadedModels_;
    }
    if (!models) {
        // A download or load error from loadModels passes out of createStream.
        loadModels();
        models = loadedModels();
        // This covers a load that returned but left nothing, for example when a concurrent cleanup
        // reset the models.
        if (!models) throw SlidingWindowAsrError::modelsNotLoaded();
    }
    logger_.info("Creating new stream for source: " + caseName(source));
    auto recognizer = SlidingWindowAsrManager::create(config);
    // The recognizer is recorded only after loading and starting succeed, so a throw from either
    // leaves no entry.
    recognizer->loadModels(*models);
    recognizer->startStreaming(source);
    std::lock_guard lock(mutex_);
    // Plain assignment is enough: only createStream adds entries, and the per-source lock is still
    // held.
    streams_[source] = recognizer;
    return recognizer;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(source);
    return found == streams_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    std::lock_guard lock(mutex_);
    // Only the map's reference is dropped. The recognizer is not cancelled here, and its task
    // keeps it alive while it runs.
    if (streams_.erase(source) > 0) logger_.info("Removed stream for source: " + caseName(source));
}

std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() const {
    std::lock_guard lock(mutex_);
    // Callers get a copy of the map, so they can iterate it without the lock.
    return streams_;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                           AudioSource source) {
    std::lock_guard creating(engineCreation_[indexOf(source)]);
    {
        std::lock_guard lock(mutex_);
        if (const auto found = engines_.find(source); found != engines_.end()) {
            logger_.warning("Engine already exists for source: " + caseName(source) + ". Returning existing engine.");
            return found->second;
        }
    }
    logger_.info("Creating " + displayName(variant) + " engine for source: " + caseName(source));
    // No session models are passed; the engine loads its own through loadModels().
    auto engine = createManager(variant, std::nullopt);
    engine->loadModels();
    std::lock_guard lock(mutex_);
    engines_[source] = engine;
    return engine;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = engines_.find(source);
    return found == engines_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (engines_.erase(source) > 0) logger_.info("Removed engine for source: " + caseName(source));
}

void SlidingWindowAsrSession::cleanup() noexcept {
    logger_.info("Cleaning up SlidingWindowAsrSession...");
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines;
    {
        std::lock_guard lock(mutex_);
        // Both maps are swapped out under the lock, so later calls see empty maps while the old
        // entries are shut down without it.
        streams.swap(streams_);
        engines.swap(engines_);
    }
    // Cancelled and reset without the lock: they wait for their own work.
    for (const auto& [source, recognizer] : streams) {
        recognizer->cancel();
        logger_.info("Cancelled stream for source: " + caseName(source));
    }
    for (const auto& [source, engine] : engines) {
        try {
            engine->reset();
        } catch (...) {
            // An engine that cannot reset is forgotten all the same.
        }
        logger_.info("Reset engine for source: " + caseName(source));
    }
    {
        std::lock_guard lock(mutex_);
        // The models are dropped last, so the next loadModels or createStream downloads and loads
        // them again.
        loadedModels_.reset();
    }
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace vokaline
