#pragma once

#include "Platform/Audio/PCMBuffer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vokaline {

// Receives the running transcript while audio is processed; may be called from
// any thread, synchronously from inside chunk processing, and must not call
// back into the engine that called it.
using PartialTranscriptCallback = std::function<void(std::string)>;

// The one interface through which streaming recognizers are driven. A stream
// goes: create; optional callbacks; loadModels(); appendAudio() ... and
// processBufferedAudio() repeatedly; finish(); then reset() for another stream
// or cleanup(). Every implementation serialises its own calls (its state sits
// behind a lock that model loads and predictions run without), so a call may
// come from any thread; the long operations block the calling thread and throw
// their failure.
class StreamingAsrManager {
public:
    virtual ~StreamingAsrManager() = default;

    // The engine's name with its chunk size, "Parakeet EOU 120M (160ms)".
    virtual std::string displayName() const = 0;
    // Fetches missing model files into the model cache, loads the models and
    // the vocabulary and prepares fresh stream state.
    virtual void loadModels() = 0;
    // Converts the buffer to 16 kHz mono float samples and appends them to the
    // pending audio; runs no model.
    virtual void appendAudio(const platform::PCMBuffer& buffer) = 0;
    // Runs every complete chunk of pending audio, in order; a shorter rest stays pending.
    virtual void processBufferedAudio() = 0;
    // Processes what is still pending and returns the final transcript.
    virtual std::string finish() = 0;
    // Forgets pending audio, tokens, transcript and stream state; keeps the models.
    virtual void reset() = 0;
    // Resets and releases the models and the vocabulary.
    virtual void cleanup() noexcept = 0;
    // Installs (replaces) the partial-transcript callback.
    virtual void setPartialTranscriptCallback(PartialTranscriptCallback callback) = 0;
    // The running transcript at this moment.
    virtual std::string getPartialTranscript() const = 0;
};

// Capabilities an engine may add; callers test for them at run time
// (dynamic_cast from StreamingAsrManager).

class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    // Per token since the last finish() or reset(): the time of the encoder
    // frame that emitted it, in milliseconds since the last reset().
    virtual std::vector<int64_t> getTokenTimestampsMs() const = 0;
};

class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    // Per token since the last finish() or reset(): its vocabulary piece as
    // stored, word-boundary mark kept.
    virtual std::vector<std::string> getRawTokenStrings() const = 0;
};

class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;
    // The times, in milliseconds since the last reset(), at which an end of
    // utterance was confirmed since the last finish() or reset().
    virtual std::vector<int64_t> getEouTimestampsMs() const = 0;
};

}  // namespace vokaline
