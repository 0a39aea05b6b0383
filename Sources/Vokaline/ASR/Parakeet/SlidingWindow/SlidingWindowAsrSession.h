#pragma once

#include "Vokaline/ASR/Parakeet/AsrModels.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.h"
#include "Vokaline/ASR/Parakeet/Streaming/StreamingModelVariant.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/AudioSource.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vokaline {

class SlidingWindowAsrManager;
class StreamingAsrManager;

// Several live sources (microphone, system audio) over one download of the
// Parakeet TDT v3 set: at most one sliding-window recognizer and at most one
// streaming engine of another family per source. Log category
// "SlidingWindowSession".
//
// The maps sit behind one lock that is never held while models download or
// load or while a recognizer loads or starts. Creates for one source and map
// run one at a time: a second one waits for the first, then finds what it
// made (or makes its own when the first failed). The model set loads once
// however many creates ask for it at the same time.
class SlidingWindowAsrSession {
public:
    SlidingWindowAsrSession();
    ~SlidingWindowAsrSession();
    SlidingWindowAsrSession(const SlidingWindowAsrSession&) = delete;
    SlidingWindowAsrSession& operator=(const SlidingWindowAsrSession&) = delete;

    // Downloads (into the default model cache) and loads the v3 int8 set,
    // unless it is loaded; download and load errors pass through.
    void loadModels();
    std::optional<AsrModels> loadedModels() const;

    // The source's recognizer: the existing one (the configuration then
    // ignored, with a warning), else a new one over the session's models,
    // loaded and started. Throws the model load's error,
    // SlidingWindowAsrError::modelsNotLoaded, or the new recognizer's (among
    // them invalidConfiguration); nothing is stored then.
    std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig& config);
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    // Forgets the source's recognizer; it keeps running until its owner finishes or cancels it.
    void removeStream(AudioSource source);
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;

    // The source's engine: the existing one whatever the variant (with a
    // warning), else a new engine of the variant, loaded. Its load error
    // passes through and nothing is stored.
    std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source);
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    // Forgets the source's engine without cleaning it up.
    void removeEngine(AudioSource source);

    // Cancels every recognizer, resets every engine (its errors ignored),
    // forgets them and the models. The session stays usable.
    void cleanup() noexcept;

private:
    static size_t indexOf(AudioSource source) { return static_cast<size_t>(source); }

    const AppLogger logger_{"SlidingWindowSession"};
    std::mutex modelLoading_;                   // one model load at a time
    std::array<std::mutex, 2> streamCreation_;  // per source
    std::array<std::mutex, 2> engineCreation_;  // per source

    mutable std::mutex mutex_;  // everything below
    std::optional<AsrModels> loadedModels_;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
};

}  // namespace vokaline
