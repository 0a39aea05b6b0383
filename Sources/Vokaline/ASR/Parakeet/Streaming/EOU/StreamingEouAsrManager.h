#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.h"
#include "Vokaline/ASR/Parakeet/Streaming/StreamingAsrManager.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/AudioConverter.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vokaline {

class AudioMelSpectrogram;
class RnntDecoder;
class Tokenizer;

// The low-latency streaming recognizer over the Parakeet EOU 120M model.
// Pending audio is cut into overlapping chunks; each chunk's log-mel features
// go through a cache-aware streaming encoder and the RNN-T decoder turns its
// valid frames into tokens, with times and raw pieces. When the model keeps
// answering end of utterance without new words for the debounce time, the end
// of utterance is confirmed and the end-of-utterance callback called.
//
// A chunk is all or nothing: its caches, tokens, times, features and counters
// are committed together once it completes, so a chunk that fails stays
// pending and a retry gives what a first try gives. The state sits behind one
// lock that model loads and the encoder prediction run without; feeding calls
// (process, processBufferedAudio, finish) run one at a time; reset() while a
// chunk waits for its encoder makes that chunk commit nothing. Callbacks are
// called after the commit, before the feeding call returns, and must not call
// back into the recognizer.
class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
public:
    using TextCallback = std::function<void(std::string)>;
    // Reads one environment variable; the process environment by default.
    using EnvironmentReader = std::function<std::optional<std::string>(const std::string&)>;

    explicit StreamingEouAsrManager(coreml::MLModelConfiguration configuration = {},
                                    StreamingChunkSize chunkSize = StreamingChunkSize::ms160,
                                    int64_t eouDebounceMs = 1280, bool debugFeatures = false,
                                    EnvironmentReader environment = {});
    ~StreamingEouAsrManager() override;
    StreamingEouAsrManager(const StreamingEouAsrManager&) = delete;
    StreamingEouAsrManager& operator=(const StreamingEouAsrManager&) = delete;

    // "Parakeet EOU 120M (160ms)" (630 for ms320: its window).
    std::string displayName() const override;
    StreamingChunkSize chunkSize() const { return chunkSize_; }
    bool debugFeatures() const { return debugFeatures_; }
    coreml::MLModelConfiguration configuration() const;
    bool eouDetected() const;
    int64_t eouDebounceMs() const;
    void setEouDebounceMs(int64_t milliseconds);
    int64_t processedChunks() const;
    int64_t totalSamplesProcessed() const;
    size_t pendingSampleCount() const;

    void setEouCallback(TextCallback callback);
    void setPartialCallback(TextCallback callback);
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;

    std::vector<int64_t> getTokenTimestampsMs() const override;
    std::vector<std::string> getRawTokenStrings() const override;
    std::vector<int64_t> getEouTimestampsMs() const override;
    // The decoding of the stream's tokens; "" without a vocabulary.
    std::string getPartialTranscript() const override;

    // Finds the size's models below the base folder (by default the models
    // folder + "parakeet-eou-streaming"), downloading them when a required
    // file is missing, then loads them. A given configuration replaces the
    // recognizer's.
    void loadModels() override;
    void loadModels(const std::optional<std::filesystem::path>& baseFolder,
                    const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                    const DownloadProgressHandler& progressHandler = {});
    // Loads the three models, the vocabulary and, when "VOKALINE_EOU_FUSED" is
    // exactly "1" and the folder has it, the fused decoder, from one folder.
    // Nothing of an earlier load is kept: a load that fails part-way leaves the
    // recognizer without models until a load succeeds.
    void loadModelsFrom(const std::filesystem::path& folder);

    void appendAudio(const platform::PCMBuffer& buffer) override;
    // appendAudio, then every complete chunk; always "" (the text comes
    // through the callbacks and getPartialTranscript).
    std::string process(const platform::PCMBuffer& buffer);
    void processBufferedAudio() override;
    // Every complete chunk, then the rest padded to one chunk; returns the
    // stream's text and empties the four accumulated lists.
    std::string finish() override;
    void reset() override;
    void cleanup() noexcept override;
    // Appends seconds × 16000 zeros; the duration must be finite and not negative.
    void injectSilence(double seconds);
    // {"count": n, "mel_features": [...]} of the features kept with debug on.
    void saveDebugFeatures(const std::filesystem::path& file) const;

    // (baseFrame + f) × frameDurationMs for each frame f.
    static std::vector<int64_t> computeTokenTimestampsMs(int64_t baseFrame, const std::vector<int64_t>& tokenFrames,
                                                         int64_t frameDurationMs);

    // The encoder's four caches as they stand (for tests).
    struct EncoderCaches {
        std::shared_ptr<coreml::MLMultiArray> preCache;
        std::shared_ptr<coreml::MLMultiArray> channel;
        std::shared_ptr<coreml::MLMultiArray> time;
        std::shared_ptr<coreml::MLMultiArray> channelLen;
    };
    EncoderCaches encoderCaches() const;

private:
    struct Models;
    struct PendingChunk;

    void resetStatesLocked();
    void resetLocked();
    void runCompleteChunks(std::unique_lock<std::mutex>& lock);
    // One chunk of chunkSamples samples; false when a reset made it stale.
    bool processChunk(std::unique_lock<std::mutex>& lock, const std::vector<float>& chunk);
    std::string decodedLocked(const std::vector<int64_t>& ids) const;

    const StreamingChunkSize chunkSize_;
    const bool debugFeatures_;
    const EnvironmentReader environment_;
    const AppLogger logger_{"StreamingEOU"};
    const AudioConverter audioConverter_;

    std::mutex feeding_;                                 // one feeding call at a time
    std::unique_ptr<AudioMelSpectrogram> melProcessor_;  // used by the feeding call only

    mutable std::mutex mutex_;  // everything below
    coreml::MLModelConfiguration configuration_;
    std::shared_ptr<coreml::MLModel> streamingEncoder_;
    std::shared_ptr<coreml::MLModel> decoder_;
    std::shared_ptr<coreml::MLModel> joint_;
    std::shared_ptr<RnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    EncoderCaches caches_;
    std::vector<float> audioBuffer_;
    std::vector<int64_t> accumulatedTokenIds_;
    std::vector<int64_t> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<int64_t> accumulatedEouTimestampsMs_;
    std::vector<float> debugFeatureBuffer_;
    int64_t processedChunks_ = 0;
    int64_t totalSamplesProcessed_ = 0;
    bool eouDetected_ = false;
    std::optional<int64_t> eouFirstDetectedAt_;
    int64_t eouDebounceMs_;
    TextCallback eouCallback_;
    TextCallback partialCallback_;
    uint64_t generation_ = 0;  // bumped by reset, cleanup and load
};

}  // namespace vokaline
